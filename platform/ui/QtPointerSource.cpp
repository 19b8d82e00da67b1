/*
 * Reports QCursor's position converted into y-up desktop points.
 */
#include "platform/ui/QtPointerSource.hpp"

#include "platform/ui/DesktopCoordinates.hpp"

#include <QCursor>

namespace platform::ui {

Point QtPointerSource::location() const { return DesktopCoordinates::fromQt(QCursor::pos()); }

}  // namespace platform::ui
