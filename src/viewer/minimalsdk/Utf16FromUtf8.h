#pragma once
// A UTF-16 copy of a UTF-8 C string, allocated with malloc. `get()` is null when the input was
// null or the conversion failed. The holder owns the buffer and frees it; `release()` hands it
// to a caller, who then frees it with free().
namespace Lumen {

class Utf16FromUtf8 {
public:
    explicit Utf16FromUtf8(const char* utf8);
    ~Utf16FromUtf8();
    Utf16FromUtf8(const Utf16FromUtf8&) = delete;
    Utf16FromUtf8& operator=(const Utf16FromUtf8&) = delete;

    [[nodiscard]] const char16_t* get() const { return m_text; }
    [[nodiscard]] char16_t* release();

private:
    char16_t* m_text = nullptr;
};

}  // namespace Lumen
