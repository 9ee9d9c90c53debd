// The camera's GenICam device description and its first-URL text.
#pragma once

#include "Protocol.h"

#include <string>

namespace camsim {

// The node map (GenApi schema 1.1) of the camera's features. The description names vendor and
// model by identifiers, as the schema asks; the device's registers keep the names as given.
// `stopAsStartValue`: AcquisitionStop writes 2 to the AcquisitionStart register.
std::string BuildGenicamXml(const std::string& vendor, const std::string& model,
                            bool stopAsStartValue = false);

// `name` as a schema identifier ([A-Za-z][0-9A-Za-z_]*): "vireo-3d-640" gives "vireo_3d_640".
std::string XmlIdentifier(const std::string& name);

// The file as served: the XML, or a ZIP archive holding it as its one entry.
struct DescriptionFile {
    Bytes bytes;
    std::string fileName;  // "camsim_vireo.xml" or "camsim_vireo.zip"
};
DescriptionFile BuildDescriptionFile(const std::string& xml, bool zipped);

// A damaged archive: the CRC-32 its one entry is stored with no longer matches the entry's
// bytes (in the local and the central header alike).
void DamageZipChecksum(DescriptionFile& file);

// "Local:<file>;<address hex>;<length hex>"
std::string FirstUrl(const DescriptionFile& file, uint32_t address);

}  // namespace camsim
