#pragma once
// Writes an Image as a TIFF file (8- or 16-bit gray, RGB 8) through libtiff. The file is built
// in memory and then written by SafeFileWriter, so a full disk never leaves a partial file.
// Creating the writer installs the process-wide libtiff message handlers. A failure reports
// nothing itself: its reason goes to the caller, who tells the user once per save.
#include <QString>

#include "datalayer/DataPersistence.h"
#include "datalayer/Image.h"

class TiffWriter {
public:
    TiffWriter();
    // False with `error` set to the reason when nothing was written.
    [[nodiscard]] bool saveImage(Image image, const char* fileName, DataPersistence::Format format,
                                 QString& error);
    // The last message of libtiff's error handler ("module: text"), reset to "n/a" on reading.
    [[nodiscard]] static QString takeLastError();
};
