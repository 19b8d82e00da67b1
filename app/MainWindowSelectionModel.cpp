/*
 * Maps each sidebar section to its display name and to its symbol name, one switch each.
 */
#include "app/MainWindowSelectionModel.hpp"

namespace quenly {

std::string_view sectionTitle(MainWindowSection section) {
    switch (section) {
        case MainWindowSection::dashboard:
            return "Dashboard";
        case MainWindowSection::notes:
            return "Notes";
        case MainWindowSection::history:
            return "History";
        case MainWindowSection::sounds:
            return "Sounds";
        case MainWindowSection::settings:
            return "Settings";
    }
    // Both switches cover every enumerator, so this empty view is reached only by a value outside
    // the enumeration.
    return {};
}

std::string_view sectionSymbol(MainWindowSection section) {
    switch (section) {
        case MainWindowSection::dashboard:
            return "chart.bar.xaxis";
        case MainWindowSection::notes:
            return "note.text";
        case MainWindowSection::history:
            return "clock.arrow.circlepath";
        case MainWindowSection::sounds:
            return "headphones";
        case MainWindowSection::settings:
            return "gearshape";
    }
    return {};
}

}  // namespace quenly
