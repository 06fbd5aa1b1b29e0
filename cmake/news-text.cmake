# Writes the .zip's NEWS.txt: the release notes of NEWS.md as plain text,
# with CRLF line ends, for Notepad rather than a Markdown viewer. Headings
# are underlined (= for the title, - for a release, ~ below that), code
# spans lose their backticks, links keep their text, and emphasis its
# words. Run as a script (cmake -P) with NEWS and OUTPUT set.

cmake_minimum_required(VERSION 3.20)

# CMake's lists split at semicolons and keep brackets together, so the text
# holds none of them while it is worked on.
set(SEMI "<:semi:>")
set(OPEN "<:open:>")
set(CLOSE "<:close:>")

file(READ "${NEWS}" news)
string(REPLACE "\r\n" "\n" news "${news}")
string(REPLACE ";" "${SEMI}" news "${news}")
string(REPLACE "[" "${OPEN}" news "${news}")
string(REPLACE "]" "${CLOSE}" news "${news}")
string(REGEX REPLACE "\n$" "" news "${news}")
string(REPLACE "\n" ";" lines "${news}")

set(output "")
foreach(line IN LISTS lines)
  # A link [text](address) keeps its text; a code span its content.
  string(REGEX REPLACE "${OPEN}([^<]*)${CLOSE}\\([^)]*\\)" "\\1" line "${line}")
  string(REPLACE "`" "" line "${line}")
  string(REGEX REPLACE "\\*\\*([^*]+)\\*\\*" "\\1" line "${line}")
  if(line MATCHES "^(#+) (.*)$")
    set(title "${CMAKE_MATCH_2}")
    string(LENGTH "${CMAKE_MATCH_1}" level)
    set(marker "~")
    if(level EQUAL 1)
      set(marker "=")
    elseif(level EQUAL 2)
      set(marker "-")
    endif()
    # The underline as long as the title as it will read.
    set(shown "${title}")
    foreach(placeholder SEMI OPEN CLOSE)
      string(REPLACE "${${placeholder}}" "x" shown "${shown}")
    endforeach()
    string(LENGTH "${shown}" length)
    string(REPEAT "${marker}" ${length} underline)
    string(APPEND output "${title}\n${underline}\n")
  else()
    string(APPEND output "${line}\n")
  endif()
endforeach()

string(REPLACE "${SEMI}" ";" output "${output}")
string(REPLACE "${OPEN}" "[" output "${output}")
string(REPLACE "${CLOSE}" "]" output "${output}")
string(REPLACE "\n" "\r\n" output "${output}")
file(WRITE "${OUTPUT}" "${output}")
