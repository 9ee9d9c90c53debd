#pragma once
// The viewer's identity: the names under which QSettings and the log file are kept, and the
// texts of the title and the about box.
#include <QString>

namespace ApplicationInfo {

inline const QString applicationName = QStringLiteral("depthscope");
inline const QString organizationName = QStringLiteral("Norvex");
inline const QString organizationDomain = QStringLiteral("norvex.example");
inline const QString applicationVersion = QStringLiteral("1.0.13.1");
inline const QString applicationTitle = QStringLiteral("depthscope");
inline const QString releaseYear = QStringLiteral("2026");
inline const QString productWebAddress = QStringLiteral("www.norvex.example/depthscope");
inline const QString favoritesGroup = QStringLiteral("Favorites");
inline const QString softwareRendererSwitch = QStringLiteral("--openglsw");

}  // namespace ApplicationInfo
