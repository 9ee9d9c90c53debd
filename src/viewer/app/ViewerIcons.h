#pragma once
// The viewer's icons. Each image of the resources comes in several pixel sizes (24 px for tool
// bars, 16 px for menus and title bars, each also at twice the size for high-density screens):
// an icon made here holds every size there is, so Qt never scales a small image up, and a
// disabled look of its own that stays readable on the dark palette.
#include <QIcon>
#include <QString>

// The icon of a resource image such as ":/presentationlayer/Resources/connect.png", with the
// sizes that lie beside it ("connect@2x.png", "connect-16.png", ...). A missing image gives
// a null icon.
[[nodiscard]] QIcon viewerIcon(const QString& resourcePath);

// The icon of a view type (the `WindowType` of the main window); a null icon for none.
[[nodiscard]] QIcon windowTypeIcon(int windowType);

// The disabled look of an icon's image: grey, a little transparent, with its light and dark
// parts kept apart from the window colour of the dark palette.
[[nodiscard]] QPixmap disabledIconPixmap(const QPixmap& pixmap);
