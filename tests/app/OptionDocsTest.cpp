// The option table is the one place the options are written: the manual page's OPTIONS and the
// operating guide's table must say the same, in the same order.

#include "app/OptionTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A man page macro line as its words read: ".BI \-\-bench " FILE"" reads "--bench FILE". The
// alternating macros (.BI, .BR, .RB ...) join their arguments, .B and .I keep the spaces.
std::string ManText(const std::string& line) {
    std::string macro = line.substr(0, line.find(' '));
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (std::size_t i = macro.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) {
                words.push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    const bool alternating = macro.size() == 3;
    std::string text;
    for (const std::string& w : words) {
        if (!alternating && !text.empty()) {
            text += ' ';
        }
        text += w;
    }
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The first line after each .TP of the OPTIONS section.
std::vector<std::string> ManOptionEntries() {
    const std::vector<std::string> lines =
        ReadLines(NIMBREL_SOURCE_DIR "/packaging/nimbrelwin.1.in");
    std::vector<std::string> entries;
    bool inOptions = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(".SH")) {
            inOptions = lines[i] == ".SH OPTIONS";
        } else if (inOptions && lines[i] == ".TP" && i + 1 < lines.size()) {
            entries.push_back(ManText(lines[i + 1]));
        }
    }
    return entries;
}

struct DocRow {
    std::string usage;
    std::string meaning;
};

// The rows of the first table under "## Options": "| `usage` | meaning |", "\|" for "|".
std::vector<DocRow> GuideOptionRows() {
    const std::vector<std::string> lines = ReadLines(NIMBREL_SOURCE_DIR "/docs/operating.md");
    std::vector<DocRow> rows;
    bool inSection = false;
    bool inTable = false;
    for (const std::string& raw : lines) {
        if (raw.starts_with("## ")) {
            inSection = raw == "## Options";
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!raw.starts_with("|")) {
            if (inTable) {
                break;
            }
            continue;
        }
        inTable = true;
        std::string line;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == '|') {
                line += '\x01';
                ++i;
            } else {
                line += raw[i];
            }
        }
        std::vector<std::string> cells;
        std::stringstream in(line);
        for (std::string cell; std::getline(in, cell, '|');) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
            for (char& c : cell) {
                if (c == '\x01') {
                    c = '|';
                }
            }
            cells.push_back(cell);
        }
        // "", usage, meaning
        if (cells.size() < 3 || !cells[1].starts_with("`-")) {
            continue;
        }
        rows.push_back({cells[1].substr(1, cells[1].size() - 2), cells[2]});
    }
    return rows;
}

TEST(OptionDocs, TheManualPageListsTheTablesOptionsInItsOrder) {
#if defined(_WIN32)
    GTEST_SKIP() << "the manual page is the Debian packages'";
#endif
    const std::vector<std::string> entries = ManOptionEntries();
    const auto table = ProgramOptionTable();
    ASSERT_EQ(entries.size(), table.size()) << "the man page's OPTIONS has one entry per option";
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The entry may add another spelling after the table's ("--answer=yes|no, --answer ...").
        EXPECT_TRUE(entries[i].starts_with(OptionUsage(table[i])))
            << "entry " << i << " reads \"" << entries[i] << "\", the table says \""
            << OptionUsage(table[i]) << "\"";
    }
}

TEST(OptionDocs, TheOperatingGuidesTableIsTheOptionTable) {
#if defined(_WIN32)
    GTEST_SKIP() << "the guide's table carries the Linux build's texts";
#endif
    const std::vector<DocRow> rows = GuideOptionRows();
    const auto table = ProgramOptionTable();
    ASSERT_EQ(rows.size(), table.size()) << "docs/operating.md, ## Options: one row per option";
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::string expected =
            "| `" + OptionUsage(table[i]) + "` | " + std::string(table[i].help) + " |";
        for (std::size_t at = 0; (at = expected.find('|', at + 1)) != std::string::npos;) {
            if (at + 1 < expected.size() && at > 0 && expected[at - 1] != ' ' &&
                expected[at + 1] != ' ') {
                expected.insert(at, "\\");
                ++at;
            }
        }
        EXPECT_EQ(rows[i].usage, OptionUsage(table[i])) << "row " << i << " should read\n"
                                                        << expected;
        EXPECT_EQ(rows[i].meaning, table[i].help) << "row " << i << " should read\n" << expected;
    }
}

} // namespace
} // namespace nimbrel
