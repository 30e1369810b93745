/*
 * Lays out rows of strings as left-aligned columns separated by at least two spaces. It also
 * offers `printable`, which replaces control characters and text-reordering marks with `?` and is
 * used on table cells and on the error messages elsewhere. Cells are cleaned when added, so
 * `print` only measures and pads. Column widths count UTF-8 code points, not bytes.
 */
#include "TextTable.h"

#include <algorithm>

TextTable::TextTable(std::vector<std::string> header) : _header(std::move(header)) {}

void TextTable::addRow(std::vector<std::string> cells) {
    // Short rows are padded with empty cells and long ones are cut to the header's length, so
    // `print` can index `widths` by column without a bounds check.
    cells.resize(_header.size());
    for (std::string& cell : cells) {
        cell = printable(cell);
    }
    _rows.push_back(std::move(cells));
}

void TextTable::print(std::FILE* out) const {
    std::vector<size_t> widths;
    for (const std::string& title : _header) {
        widths.push_back(width(title));
    }
    for (const auto& row : _rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], width(row[i]));
        }
    }
    auto printRow = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            // The last column gets no padding, so lines carry no trailing spaces. For example, a
            // column of width 4 holding `ab` is followed by 4 - 2 + 2 = 4 spaces.
            if (i + 1 < cells.size()) {
                line.append(widths[i] - width(cells[i]) + 2, ' ');
            }
        }
        std::fprintf(out, "%s\n", line.c_str());
    };
    printRow(_header);
    for (const auto& row : _rows) {
        printRow(row);
    }
}

namespace {

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 in UTF-8 at `at`.
bool isDirectionMark(const std::string& text, size_t at) {
    // Bytes past the end read as 0, which matches no mark, so a sequence cut short at the end of
    // the text is left as it is.
    auto byteAt = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
    unsigned char first = byteAt(at), second = byteAt(at + 1), third = byteAt(at + 2);
    if (first == 0xD8) {
        return second == 0x9C;
    }
    if (first != 0xE2) {
        return false;
    }
    return (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE))) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

}  // namespace

std::string TextTable::printable(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        auto following = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        // This range includes tab and newline, so a multi-line value always prints on one line.
        if (byte < 0x20 || byte == 0x7F) {
            result += '?';
        } else if (byte == 0xC2 && following >= 0x80 && following <= 0x9F) {
            // U+0080 to U+009F: the 8-bit control characters, which some terminals obey.
            result += '?';
            ++i;
        } else if (isDirectionMark(text, i)) {
            // Marks that reorder the text after them, so that a name can show as another.
            result += '?';
            // Skips the rest of the matched sequence: one more byte for the two-byte form starting
            // 0xD8, two more for the three-byte forms starting 0xE2.
            i += byte == 0xD8 ? 1 : 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so `é` is two bytes but
// width 1. Wide and combining characters also count as one column each.
size_t TextTable::width(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}
