#include "platform/windows/long_file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string repeated(const char* part, size_t count)
{
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        text += part;
    }
    return text;
}

std::wstring wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// A name of exactly this many characters on drive C.
std::string onDriveC(size_t length)
{
    return "C:\\" + std::string(length - 3, 'a');
}

struct FormCase {
    std::string name;
    NameForm form;
    // The \\?\ form for NAME_EXTENDED.
    std::string extended;
};

} // namespace

TEST(FileNameForm, The8BitCallTakesNamesShorterThanMaxPathOnly)
{
    // MAX_PATH counts the terminator: 259 characters are the most that the
    // 8-bit call takes, as written and in their absolute form.
    const std::string folded = "C:\\x\\..\\";
    const FormCase cases[] = {
        {onDriveC(259), NAME_FITS_8_BIT_CALL, ""},
        {onDriveC(260), NAME_EXTENDED, "\\\\?\\" + onDriveC(260)},
        {onDriveC(261), NAME_EXTENDED, "\\\\?\\" + onDriveC(261)},
        // Short once resolved, but too long as written.
        {folded + std::string(259 - folded.size(), 'b'), NAME_FITS_8_BIT_CALL, ""},
        {folded + std::string(260 - folded.size(), 'b'), NAME_EXTENDED,
         "\\\\?\\C:\\" + std::string(260 - folded.size(), 'b')},
        {"C:\\" + repeated("x\\..\\", 60) + "f", NAME_EXTENDED, "\\\\?\\C:\\f"},
        // A server's share keeps its two leading backslashes only in the
        // 8-bit form.
        {"\\\\server\\share\\f", NAME_FITS_8_BIT_CALL, ""},
        {"\\\\server\\share\\" + std::string(250, 'd'), NAME_EXTENDED,
         "\\\\?\\UNC\\server\\share\\" + std::string(250, 'd')},
        // Already in the \\?\ form, or a device.
        {"\\\\?\\" + onDriveC(255), NAME_FITS_8_BIT_CALL, ""},
        {"\\\\?\\" + onDriveC(256), NAME_EXTENDED, "\\\\?\\" + onDriveC(256)},
        {"\\\\.\\NUL", NAME_FITS_8_BIT_CALL, ""},
    };
    for (const FormCase& expected : cases) {
        SCOPED_TRACE(expected.name);
        const wchar_t* extended = nullptr;
        const NameForm form = fileNameForm(expected.name.c_str(), &extended);
        EXPECT_EQ(form, expected.form);
        if (form == NAME_EXTENDED && expected.form == NAME_EXTENDED) {
            EXPECT_EQ(std::wstring(extended), wide(expected.extended));
        }
    }
}

TEST(FileNameForm, ARelativeNameCountsItsFolder)
{
    wchar_t folder[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    ASSERT_GT(length, 0u);
    // Room for a separator and a name of one character at least.
    ASSERT_LT(length + 2, static_cast<DWORD>(MAX_PATH));
    const size_t fits = MAX_PATH - 1 - length - 1;
    const std::string name(fits, 'r');
    const wchar_t* extended = nullptr;
    EXPECT_EQ(fileNameForm(name.c_str(), &extended), NAME_FITS_8_BIT_CALL);
    const std::string longer = name + "r";
    ASSERT_EQ(fileNameForm(longer.c_str(), &extended), NAME_EXTENDED);
    EXPECT_EQ(std::wstring(extended), L"\\\\?\\" + std::wstring(folder) + L"\\" + wide(longer));
}
