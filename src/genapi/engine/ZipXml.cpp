#include "engine/ZipXml.h"

#include <zip.h>

#include <memory>

#include "GenICam/GCException.h"

namespace GenApi::Engine {

// Largest description accepted from an archive; a larger entry is refused, not inflated.
constexpr zip_uint64_t kMaxXmlSize = 256ull * 1024 * 1024;

namespace {
bool IsDescription(const std::string& name) {
    if (name.empty() || name.back() == '/') return false;
    if (name.rfind("__MACOSX/", 0) == 0) return false;
    const auto slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.rfind("._", 0) == 0) return false;
    if (base.size() < 4) return false;
    std::string ext = base.substr(base.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".xml";
}

std::string ZipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Reads the entry's `out.size()` bytes and then its end, where libzip checks the CRC-32 and
// the size the archive declares. Answers what went wrong, or nothing.
std::string ReadWhole(zip_file_t* f, std::string& out) {
    zip_uint64_t got = 0;
    while (got < out.size()) {
        const zip_int64_t r = zip_fread(f, out.data() + got, out.size() - got);
        if (r < 0) return zip_file_strerror(f);
        if (r == 0) return "it ends before its declared size";
        got += static_cast<zip_uint64_t>(r);
    }
    char more;
    const zip_int64_t r = zip_fread(f, &more, 1);
    if (r < 0) return zip_file_strerror(f);
    if (r > 0) return "it holds more than its declared size";
    return {};
}
}  // namespace

std::string ExtractXmlFromZip(const void* data, size_t size) {
    if (!data || size == 0) throw RUNTIME_EXCEPTION("Zipped description is empty");
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &err);
    if (!src) {
        const std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        throw RUNTIME_EXCEPTION("Cannot read zipped description: %s", why.c_str());
    }
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!za) {
        const std::string why = zip_error_strerror(&err);
        zip_error_fini(&err);
        zip_source_free(src);
        throw RUNTIME_EXCEPTION("Zipped description is not a valid ZIP archive: %s", why.c_str());
    }
    zip_error_fini(&err);
    std::unique_ptr<zip_t, int (*)(zip_t*)> guard(za, zip_close);
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME))
            continue;
        if (!IsDescription(st.name)) continue;
        if (!(st.valid & ZIP_STAT_SIZE) || st.size > kMaxXmlSize)
            throw RUNTIME_EXCEPTION("Zipped description '%s' is too large", st.name);
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f)
            throw RUNTIME_EXCEPTION("Cannot open '%s' in the zipped description: %s", st.name,
                                    zip_strerror(za));
        std::string out(static_cast<size_t>(st.size), '\0');
        std::string why = ReadWhole(f, out);
        // The checksum is compared when the entry is read to its end and reported again by
        // the close: an entry whose bytes do not match it is damaged and never used.
        const int closed = zip_fclose(f);
        if (why.empty() && closed != 0) why = ZipErrorText(closed);
        if (!why.empty())
            throw RUNTIME_EXCEPTION("Zipped description '%s' is damaged: %s", st.name, why.c_str());
        return out;
    }
    throw RUNTIME_EXCEPTION("Zipped description holds no .xml file");
}

}  // namespace GenApi::Engine
