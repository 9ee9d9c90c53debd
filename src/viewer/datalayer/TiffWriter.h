#pragma once
// Writes an Image as a TIFF file (8- or 16-bit gray, RGB 8) through libtiff. The file is built
// in memory and then written by SafeFileWriter, so a full disk never leaves a partial file.
// Creating the writer installs the process-wide libtiff message handlers.
#include <QString>

#include "datalayer/DataPersistence.h"
#include "datalayer/Image.h"

class TiffWriter {
public:
    TiffWriter();
    [[nodiscard]] bool saveImage(Image image, const char* fileName, DataPersistence::Format format);
    // The last message of libtiff's error handler ("module: text"), reset to "n/a" on reading.
    [[nodiscard]] static QString takeLastError();
};
