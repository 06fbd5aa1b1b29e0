/*
 * Walks a command line once from left to right and lays its words end to end in one caller-owned
 * buffer, each closed by a zero. split drives the pass: it skips blanks, notes where the next word
 * will start, and hands the cursor to the program reader for the first word or the argument reader
 * for later ones. Both return the cursor where they stopped and share a WordWriter, which carries
 * the fill position and the overflow flag. The templates serve the narrow and the wide entry point
 * alike.
 */
#include "word_split.h"

namespace {

template <typename Char> bool isBlank(Char c)
{
    return c == ' ' || c == '\t';
}

template <typename Char> bool isWildcard(Char c)
{
    return c == '*' || c == '?';
}

template <typename Char> struct WordWriter {
    Char* text;
    size_t textSize;
    size_t used;
    bool overflow;
    // Where the current word's wildcard characters stood.
    bool wildcardOutsideQuotes;
    bool wildcardInsideQuotes;
};

template <typename Char> void put(WordWriter<Char>* out, Char c)
{
    // A full buffer drops the character but lets the scan go on; split turns the flag into -1 once
    // the whole line is read.
    if (out->used == out->textSize) {
        out->overflow = true;
        return;
    }
    out->text[out->used++] = c;
}

// A character of the word itself, as against the quotes and escapes that
// shape it.
template <typename Char> void putCharacter(WordWriter<Char>* out, Char c, bool quoted)
{
    if (isWildcard(c)) {
        (quoted ? out->wildcardInsideQuotes : out->wildcardOutsideQuotes) = true;
    }
    put(out, c);
}

template <typename Char> const Char* readProgramWord(const Char* p, WordWriter<Char>* out)
{
    if (*p == '"') {
        ++p;
        while (*p != '\0' && *p != '"') {
            put(out, *p++);
        }
        // An unclosed quote runs to the end of the line, so there may be no quote to step over.
        // Text right after a closing quote starts the next word: "a b"c gives a b and c.
        if (*p == '"') {
            ++p;
        }
    } else {
        while (*p != '\0' && !isBlank(*p)) {
            put(out, *p++);
        }
    }
    put(out, Char('\0'));
    return p;
}

template <typename Char> const Char* readArgumentWord(const Char* p, WordWriter<Char>* out)
{
    bool quoted = false;
    out->wildcardOutsideQuotes = false;
    out->wildcardInsideQuotes = false;
    while (*p != '\0' && (quoted || !isBlank(*p))) {
        size_t backslashes = 0;
        while (*p == '\\') {
            ++backslashes;
            ++p;
        }
        // Backslashes not followed by a quote are literal, so a\\b keeps both.
        if (*p != '"') {
            for (; backslashes > 0; --backslashes) {
                put(out, Char('\\'));
            }
            // The run may have ended at a blank or the terminator; neither belongs to the word,
            // and the loop condition then ends it.
            if (*p != '\0' && (quoted || !isBlank(*p))) {
                putCharacter(out, *p++, quoted);
            }
            continue;
        }
        // Before a quote, each pair of backslashes yields one. Three and a quote give one
        // backslash and a literal quote; two and a quote give one backslash, and the quote opens
        // or closes quoting.
        for (size_t n = backslashes / 2; n > 0; --n) {
            put(out, Char('\\'));
        }
        if (backslashes % 2 == 1) {
            put(out, Char('"'));
        } else if (quoted && p[1] == '"') {
            put(out, Char('"'));
            ++p;
        } else {
            quoted = !quoted;
        }
        ++p;
    }
    put(out, Char('\0'));
    return p;
}

template <typename Char> const Char* skipBlanks(const Char* p)
{
    while (isBlank(*p)) {
        ++p;
    }
    return p;
}

template <typename Char>
int split(const Char* line, Char* text, size_t textSize, Char** words, bool* patterns,
          size_t maxWords)
{
    WordWriter<Char> out = {text, textSize, 0, false, false, false};
    size_t count = 0;
    const Char* p = skipBlanks(line);
    while (*p != '\0') {
        // Keeps one slot free for the closing null entry.
        if (count + 1 >= maxWords) {
            return -1;
        }
        words[count] = text + out.used;
        const bool program = count == 0;
        p = program ? readProgramWord(p, &out) : readArgumentWord(p, &out);
        if (patterns != nullptr) {
            patterns[count] = !program && out.wildcardOutsideQuotes && !out.wildcardInsideQuotes;
        }
        ++count;
        p = skipBlanks(p);
    }
    if (out.overflow) {
        return -1;
    }
    words[count] = nullptr;
    return static_cast<int>(count);
}

} // namespace

int splitCommandLine(const char* line, char* text, size_t textSize, char** words, size_t maxWords)
{
    return split(line, text, textSize, words, nullptr, maxWords);
}

int splitCommandLine(const wchar_t* line, wchar_t* text, size_t textSize, wchar_t** words,
                     bool* patterns, size_t maxWords)
{
    return split(line, text, textSize, words, patterns, maxWords);
}
