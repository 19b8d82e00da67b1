#include "platform/ui/ReduceMotion.hpp"

#include "platform/foundation/Environment.hpp"

#include <QApplication>
#include <QSettings>

#include <filesystem>

#include <gio/gio.h>

namespace platform::ui {

namespace {

std::optional<bool> overridden;

// Looked up before use: GSettings aborts the program for a schema it does not have. The
// settings object is made once (making one costs more than the page it animates); each read
// still asks the backend for the current value.
GSettings* gnomeInterfaceSettings() {
    static GSettings* const settings = []() -> GSettings* {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source) return nullptr;
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
        if (!schema) return nullptr;
        GSettings* made =
            g_settings_schema_has_key(schema, "enable-animations") ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
        g_settings_schema_unref(schema);
        return made;
    }();
    return settings;
}

bool gnomeAnimationsDisabled() {
    GSettings* settings = gnomeInterfaceSettings();
    return settings && !g_settings_get_boolean(settings, "enable-animations");
}

bool kdeAnimationsDisabled() {
    const auto configHome = foundation::Environment::get("XDG_CONFIG_HOME");
    const auto home = foundation::Environment::get("HOME");
    std::filesystem::path folder;
    if (configHome && !configHome->empty()) {
        folder = *configHome;
    } else if (home && !home->empty()) {
        folder = std::filesystem::path(*home) / ".config";
    } else {
        return false;
    }
    const auto file = folder / "kdeglobals";
    if (!std::filesystem::exists(file)) return false;
    const QSettings globals(QString::fromStdString(file.string()), QSettings::IniFormat);
    bool valid = false;
    const double factor = globals.value(QStringLiteral("KDE/AnimationDurationFactor")).toDouble(&valid);
    return valid && factor == 0;
}

}  // namespace

bool ReduceMotion::isOn() {
    if (overridden) return *overridden;
    if (gnomeAnimationsDisabled() || kdeAnimationsDisabled()) return true;
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

void ReduceMotion::setOverride(std::optional<bool> value) { overridden = value; }

}  // namespace platform::ui
