#include "call_text.h"

#include <string.h>

namespace {

// Appends at most count characters of text, never past the call text's end.
void appendBounded(char* buffer, const char* text, size_t count)
{
    size_t used = strlen(buffer);
    for (; count > 0 && *text != '\0' && used < CALL_TEXT_SIZE - 1; --count) {
        buffer[used++] = *text++;
    }
    buffer[used] = '\0';
}

constexpr size_t WHOLE = static_cast<size_t>(-1);

// UTF-8 continuation bytes are 10xxxxxx: a cut before one would split a
// character, so it moves back to the character's first byte. A character
// has at most three of them, so other 8-bit text loses no more than that.
size_t characterBoundary(const char* text, size_t cut)
{
    for (int back = 0; back < 3 && cut > 0; ++back) {
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) {
            break;
        }
        --cut;
    }
    return cut;
}

bool needsQuotes(const char* word, bool forCommandShell)
{
    return word[0] == '\0' || strpbrk(word, " \t\"") != nullptr ||
           (forCommandShell && strpbrk(word, ",;=&|<>^()") != nullptr);
}

// Writes the argument's characters inside its quotes, or counts them when
// out is null: n backslashes before a double quote or the closing quote
// become 2n, and the double quote \".
size_t writeQuotedCharacters(char* out, const char* word)
{
    size_t length = 0;
    const auto put = [&out, &length](char c) {
        if (out != nullptr) {
            out[length] = c;
        }
        ++length;
    };
    for (const char* p = word;; ++p) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        const bool beforeQuote = *p == '"' || *p == '\0';
        for (size_t k = beforeQuote ? 2 * backslashes : backslashes; k > 0; --k) {
            put('\\');
        }
        if (*p == '\0') {
            return length;
        }
        if (*p == '"') {
            put('\\');
        }
        put(*p);
    }
}

} // namespace

void formatCallText(char* errText, const char* call, const char* name)
{
    static const char cutMark[] = "...";
    const size_t room = CALL_TEXT_SIZE - 1 - strlen(call) - strlen("()");
    errText[0] = '\0';
    appendBounded(errText, call, WHOLE);
    appendBounded(errText, "(", WHOLE);
    if (strlen(name) <= room) {
        appendBounded(errText, name, WHOLE);
    } else {
        appendBounded(errText, name, characterBoundary(name, room - strlen(cutMark)));
        appendBounded(errText, cutMark, WHOLE);
    }
    appendBounded(errText, ")", WHOLE);
}

size_t programWordLength(const char* name)
{
    return strlen(name) + (needsQuotes(name, true) ? 2 : 0);
}

size_t argumentWordLength(const char* word, bool expanded)
{
    return needsQuotes(word, expanded) ? writeQuotedCharacters(nullptr, word) + 2 : strlen(word);
}

namespace {

char* copyCharacters(char* out, const char* text)
{
    while (*text != '\0') {
        *out++ = *text++;
    }
    return out;
}

} // namespace

char* writeProgramWord(char* out, const char* name)
{
    const bool quoted = needsQuotes(name, true);
    if (quoted) {
        *out++ = '"';
    }
    out = copyCharacters(out, name);
    if (quoted) {
        *out++ = '"';
    }
    return out;
}

char* writeArgumentWord(char* out, const char* word, bool expanded)
{
    if (!needsQuotes(word, expanded)) {
        return copyCharacters(out, word);
    }
    *out++ = '"';
    out += writeQuotedCharacters(out, word);
    *out++ = '"';
    return out;
}
