// A resource library for the tests: answers three resources by name.
#include <cstddef>
#include <cstring>

namespace {

// As a string literal the array includes its terminating zero, so sizeof reports 6 bytes for
// "Text", against 3 for "Raw".
const char kText[] = "hello";
const char kRaw[] = {'r', 'a', 'w'};  // no trailing zero
const char kDevice[] = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="ResourceCam" VendorName="Tests" ToolTip="resource map"
  StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0"
  MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="11111111-2222-3333-4444-555555555555"
  VersionGuid="66666666-7777-8888-9999-000000000000"
  xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Integer Name="Answer"><Value>42</Value></Integer>
  <Port Name="Device"/>
</RegisterDescription>
)";

}  // namespace

// The name is compared exactly, case included, and must not be null because strcmp reads it.
// *sizeBytes is written only on a match, so a caller has to test the returned pointer before using
// the size. The pointer refers to constant arrays with static lifetime: it stays valid and must
// not be freed.
extern "C" __attribute__((visibility("default"))) const void* LoadResourceData(
    const char* name, std::size_t* sizeBytes) {
    struct Entry {
        const char* name;
        const void* data;
        std::size_t size;
    };
    static const Entry kEntries[] = {{"Text", kText, sizeof kText},
                                     {"Raw", kRaw, sizeof kRaw},
                                     {"Device", kDevice, sizeof kDevice}};
    for (const Entry& e : kEntries) {
        if (std::strcmp(name, e.name) == 0) {
            *sizeBytes = e.size;
            return e.data;
        }
    }
    return nullptr;
}
