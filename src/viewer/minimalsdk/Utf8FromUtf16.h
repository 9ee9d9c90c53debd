#pragma once
// A UTF-8 copy of a UTF-16 text, allocated with malloc; the counterpart of Utf16FromUtf8.
namespace Lumen {

class Utf8FromUtf16 {
public:
    explicit Utf8FromUtf16(const char16_t* utf16);
    ~Utf8FromUtf16();
    Utf8FromUtf16(const Utf8FromUtf16&) = delete;
    Utf8FromUtf16& operator=(const Utf8FromUtf16&) = delete;

    [[nodiscard]] const char* get() const { return m_text; }
    [[nodiscard]] char* release();

private:
    char* m_text = nullptr;
};

}  // namespace Lumen
