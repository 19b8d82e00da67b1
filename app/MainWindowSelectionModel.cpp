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
    return {};
}

}  // namespace quenly
