#pragma once
// Texts from the camera (model names, serial numbers) that become part of a file name: every
// character that would change the folder, is not allowed in file names on common file systems
// or is a control character becomes "_", and a part of only dots becomes "_" too.
#include <QString>

[[nodiscard]] QString safeFileNamePart(const QString& text);
