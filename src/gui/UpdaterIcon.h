#pragma once

#include <QIcon>
#include <QPixmap>

// The name the desktop knows the updater by: its desktop entry is
// kDesktopEntryName + ".desktop" (packaging/), which names the packaged
// icon of the same name. On Wayland it is the window's application id.
inline constexpr const char* kDesktopEntryName = "orvabsl";

// The updater's icon: a chip receiving new firmware, drawn at the given size.
QPixmap UpdaterIcon(int size);

// The icon of the window and of its About box: the packaged icon from the
// desktop's icon theme, or the same drawing when it is not installed.
QIcon UpdaterWindowIcon();

// What the desktop needs to know of the application, set once after the
// QApplication is made: the application name "OrvaBSL", the desktop entry
// and the icon.
void SetUpDesktopIdentity();
