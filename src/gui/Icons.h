#pragma once

#include <QIcon>

namespace brevanta::gui {

// The tool bar's two images (16 by 15) and the program's icon, drawn here so that the program
// needs no image files.
QIcon SaveIcon();
QIcon AboutIcon();
QIcon AppIcon();

}  // namespace brevanta::gui
