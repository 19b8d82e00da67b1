#include "platform/ui/ReduceMotion.hpp"

#include "platform/foundation/Environment.hpp"

#include <QApplication>
#include <QSettings>

#include <filesystem>

#include <gio/gio.h>

namespace platform::ui {

namespace {

std::optional<bool> overridden;

// Looked up before use: GSettings aborts the program for a schema it does not have.
std::optional<bool> gnomeAnimationsDisabled() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> disabled;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        disabled = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return disabled;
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
    if (gnomeAnimationsDisabled().value_or(false) || kdeAnimationsDisabled()) return true;
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

void ReduceMotion::setOverride(std::optional<bool> value) { overridden = value; }

}  // namespace platform::ui
