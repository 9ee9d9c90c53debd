#pragma once
// Finds the description inside a zipped file: the first entry whose name ends in ".xml" that
// is neither a directory nor one of the resource-fork files some archivers add.
#include <cstddef>
#include <string>

namespace GenApi::Engine {

// Throws GenICam::RuntimeException when the data is no ZIP archive or holds no description.
std::string ExtractXmlFromZip(const void* data, size_t size);

}  // namespace GenApi::Engine
