/*
 * Finds a module ID in the node-map table, then loads its embedded file and builds the URL entry
 * that describes it.
 */
#include "host/NodeMapSource.h"

#include <cstring>
#include <memory>
#include <string>

#include "gentl/info/CDefaultUrlInfo.h"
#include "host/EmbeddedFiles.h"

namespace rg::host {

bool RegisterNodeMapUrl(const char* moduleId, std::vector<uint8_t>& file,
                        gentl::IEnumerationInfoPtr& urlEntry, uint64_t registerAddress) {
    if (moduleId == nullptr) return false;
    for (const NodeMapSourceEntry& e : kNodeMapSources) {
        if (std::strcmp(e.moduleId, moduleId) != 0) continue;
        // Loading comes first because file.size() goes into the URL entry; the address used there
        // is the caller's argument, not e.registerAddress.
        LoadEmbeddedFile(file, e.embeddedFile);
        const std::string sha1 = GetEmbeddedFileSha1(e.embeddedFile);
        gentl::ResetUrlInfo(urlEntry, std::make_unique<gentl::CDefaultUrlInfo>(
                                          e.urlFileName, registerAddress, file.size(), 1, 1, 0, 1,
                                          0, false, sha1.c_str()));
        return true;
    }
    return false;
}

}  // namespace rg::host
