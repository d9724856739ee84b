/*
 * Builds the batch report page and reads it back. BatchReportHtml turns each row's JSON record
 * into a table row of escaped cells with sort keys. It then embeds all rows again as JSON inside a
 * script element, which ReadBatchReportRows later extracts so that a following run can keep or
 * replace rows by RowKey. The generator meta tag near the top marks a page as one of these, and
 * IsBatchReportFile looks only for that tag. The inline style and sorting script mean the page
 * needs no other file.
 */
#include "BatchReport.h"

#include "SafeOutput.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

// The rows as data, for the run that goes on with the batch.
constexpr std::string_view RowsOpen = "<script type=\"application/json\" id=\"kalvo-rows\">";
// ReadBatchReportRows takes the first occurrence after RowsOpen as the end. The embedded JSON has
// every "<" escaped, so this text cannot occur inside it.
constexpr std::string_view RowsClose = "</script>";

// Written right after the charset meta, so it ends well inside the first 255 bytes that
// IsBatchReportFile reads.
constexpr const char* Generator =
    "<meta name=\"generator\" content=\"Kalvo Audio Decoder batch report\">";

using TJson = nlohmann::json;

// A JSON value at a path of keys, or null.
const TJson& At(const TJson& J, std::initializer_list<const char*> Path) {
    // A static null lets the function return a reference on every path, including a missing key.
    static const TJson Null;
    const TJson* V = &J;
    for (const char* Key : Path) {
        // A non-object or a missing key anywhere along the path gives null. For example, At(R,
        // {"level", "left_db"}) on a record without "level" returns null, and the cell is left
        // empty.
        if (!V->is_object() || !V->contains(Key))
            return Null;
        V = &(*V)[Key];
    }
    return *V;
}

std::string Number(const TJson& V, const char* Format) {
    if (!V.is_number())
        return {};
    char Text[64];
    // The value is always passed as a double, so every Format must be a floating conversion;
    // "%.0f" is used for counts.
    std::snprintf(Text, sizeof Text, Format, V.get<double>());
    return Text;
}

std::string TextOf(const TJson& V) {
    return V.is_string() ? V.get<std::string>() : std::string();
}

// One cell: what it shows, and the key it sorts by (numbers as numbers).
std::string Cell(const std::string& Shown, const std::string& Sort, bool Numeric = false,
                 const std::string& Class = {}) {
    // Shown is inserted as it is and must already be HTML, while Sort is escaped here. data-num
    // tells the script to compare the keys as numbers.
    return "<td" + std::string(Class.empty() ? "" : " class=\"" + Class + "\"") + " data-sort=\"" +
           HtmlEscaped(Sort) + "\"" + (Numeric ? " data-num" : "") + ">" + Shown + "</td>";
}

std::string NumberCell(const TJson& V, const char* Format) {
    const std::string Shown = Number(V, Format);
    // The cell shows the rounded Format, but the key keeps six significant digits, so -23.04 and
    // -23.01 sort apart although both show -23.0. A missing value gets an empty key, which the
    // script sorts as -Infinity.
    return Cell(HtmlEscaped(Shown), V.is_number() ? Number(V, "%.6g") : "", true, "n");
}

constexpr const char* Style = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.3em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccc; padding: 4px 8px; vertical-align: middle; }
th { background: #eee; cursor: pointer; user-select: none; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
td.sum { font-family: monospace; font-size: 12px; }
tr.done td.outcome { color: #060; }
tr.problem td.outcome { color: #b00; font-weight: bold; }
img { display: block; }
)";

// Sorting by a header's column: numbers as numbers, the rest as text; a
// second click turns the order.
constexpr const char* Script = R"(
document.querySelectorAll('th').forEach(function (th, column) {
  th.addEventListener('click', function () {
    var table = th.closest('table'), body = table.tBodies[0];
    var ascending = th.getAttribute('aria-sort') !== 'ascending';
    table.querySelectorAll('th').forEach(function (h) { h.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.cells[column], y = b.cells[column];
      var p = x.getAttribute('data-sort'), q = y.getAttribute('data-sort');
      var r;
      if (x.hasAttribute('data-num')) {
        var u = p === '' ? -Infinity : parseFloat(p), v = q === '' ? -Infinity : parseFloat(q);
        r = u - v;
      } else {
        r = p.localeCompare(q);
      }
      return ascending ? r : -r;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
)";

} // namespace

bool IsBatchReportFile(const std::string& Path) {
    // Reads at most 255 bytes, enough for the head up to the generator tag.
    return RegularFileHead(Path, 255).find(Generator) != std::string::npos;
}

// Covers all five characters that matter in text and in single- or double-quoted attributes, so
// one function serves both uses.
std::string HtmlEscaped(const std::string& Text) {
    std::string Out;
    for (const char C : Text) {
        switch (C) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        case '"':
            Out += "&quot;";
            break;
        case '\'':
            Out += "&#39;";
            break;
        default:
            // Control characters (a name with a newline) are shown, not obeyed.
            if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F) {
                char Code[8];
                std::snprintf(Code, sizeof Code, "\\x%02X", static_cast<unsigned char>(C));
                Out += Code;
            } else {
                Out += C;
            }
        }
    }
    return Out;
}

// A space becomes %20, and each byte of a multibyte UTF-8 character is encoded on its own. Code
// has room for the three characters and the terminator.
std::string UrlPath(const std::string& Name) {
    std::string Out;
    for (const char C : Name) {
        const auto U = static_cast<unsigned char>(C);
        if ((U >= 'a' && U <= 'z') || (U >= 'A' && U <= 'Z') || (U >= '0' && U <= '9') ||
            C == '-' || C == '.' || C == '_' || C == '~' || C == '/') {
            Out += C;
        } else {
            char Code[4];
            std::snprintf(Code, sizeof Code, "%%%02X", U);
            Out += Code;
        }
    }
    return Out;
}

std::string BatchReportHtml(const std::string& Title, const std::vector<TReportRow>& Rows) {
    std::string H = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n" +
                    std::string(Generator) +
                    "\n<meta name=\"viewport\" content=\"width=device-width\">\n<title>" +
                    HtmlEscaped(Title) + "</title>\n<style>" + Style +
                    "</style>\n</head>\n<body>\n";
    H += "<h1>" + HtmlEscaped(Title) + "</h1>\n";
    // The count of rows includes rows kept from earlier runs, not only this run's inputs.
    H += "<p>" + std::to_string(Rows.size()) + (Rows.size() == 1 ? " input" : " inputs") +
         ". Click a column's heading to sort by it; a picture to see it whole.</p>\n";
    // Thirteen headings. The cells added for each row below must stay in this order, because the
    // script sorts by each cell's position.
    H += "<table>\n<thead><tr><th>Input</th><th>Gain history</th><th>Outcome</th><th>Mode</th>"
         "<th>Level (dB)</th><th>Level from</th><th>Duration (s)</th><th>Clipped</th>"
         "<th>Loudness in (LUFS)</th><th>Loudness out (LUFS)</th><th>True peak out (dBTP)</th>"
         "<th>Input MD5</th><th>Output MD5</th></tr></thead>\n<tbody>\n";
    for (const TReportRow& Row : Rows) {
        // Parsing without exceptions: a malformed record becomes a discarded value, At then finds
        // nothing, and the row still appears with empty cells.
        const TJson R = TJson::parse(Row.Record, nullptr, false);
        const std::string Outcome = TextOf(At(R, {"outcome"}));
        const std::string Input = TextOf(At(R, {"input", "path"}));
        // Only "done" and "already_done" get the done colour; every other outcome, an empty one
        // included, is marked as a problem.
        H += "<tr class=\"" +
             std::string(Outcome == "done" || Outcome == "already_done" ? "done" : "problem") +
             "\">";
        H += Cell(HtmlEscaped(Input), Input);
        // With no thumbnail the cell is empty; it sorts by the input path, like the first column.
        const std::string Picture =
            Row.Thumbnail.empty() ? std::string()
                                  : "<a href=\"" + HtmlEscaped(UrlPath(Row.Picture)) +
                                        "\"><img src=\"" + HtmlEscaped(UrlPath(Row.Thumbnail)) +
                                        "\" width=\"240\" height=\"60\" alt=\"gain history of " +
                                        HtmlEscaped(Input) + "\"></a>";
        H += Cell(Picture, Input);
        const std::string Message = TextOf(At(R, {"message"}));
        H +=
            Cell("<span title=\"" + HtmlEscaped(Message) + "\">" + HtmlEscaped(Outcome) + "</span>",
                 Outcome, false, "outcome");
        // Shows the readable label but sorts by the mode's name.
        H += Cell(HtmlEscaped(TextOf(At(R, {"mode_label"}))), TextOf(At(R, {"mode"})));
        // One level, or left and right where they differ.
        const TJson& Left = At(R, {"level", "left_db"});
        const TJson& Right = At(R, {"level", "right_db"});
        const std::string Levels =
            Number(Left, "%.1f") +
            (Right.is_number() && Right != Left ? " / " + Number(Right, "%.1f") : std::string());
        H += Cell(HtmlEscaped(Levels), Left.is_number() ? Number(Left, "%.6g") : "", true, "n");
        H += Cell(HtmlEscaped(TextOf(At(R, {"level", "source"}))),
                  TextOf(At(R, {"level", "source"})));
        // The output's duration is preferred; a file with no output (refused or failed) falls back
        // to its input's.
        const TJson& Duration = At(R, {"output", "duration_s"}).is_number()
                                    ? At(R, {"output", "duration_s"})
                                    : At(R, {"input", "duration_s"});
        H += NumberCell(Duration, "%.1f");
        H += NumberCell(At(R, {"clipped_samples"}), "%.0f");
        H += NumberCell(At(R, {"input", "loudness", "integrated_lufs"}), "%.1f");
        H += NumberCell(At(R, {"output", "loudness", "integrated_lufs"}), "%.1f");
        H += NumberCell(At(R, {"output", "loudness", "true_peak_dbtp"}), "%.1f");
        H += Cell(HtmlEscaped(TextOf(At(R, {"input", "audio_md5"}))),
                  TextOf(At(R, {"input", "audio_md5"})), false, "sum");
        H += Cell(HtmlEscaped(TextOf(At(R, {"output", "audio_md5"}))),
                  TextOf(At(R, {"output", "audio_md5"})), false, "sum");
        H += "</tr>\n";
    }
    H += "</tbody>\n</table>\n";
    // Holds each record as its original text rather than as parsed JSON, so the text returns
    // unchanged when the page is read back.
    TJson Data = TJson::array();
    for (const TReportRow& Row : Rows)
        Data.push_back({{"key", Row.Key},
                        {"record", Row.Record},
                        {"picture", Row.Picture},
                        {"thumbnail", Row.Thumbnail}});
    // A "<" could end the script element early ("</script>", "<!--"): JSON
    // reads "\u003c" as the same character.
    std::string Json;
    for (const char C : Data.dump(-1, ' ', false, TJson::error_handler_t::replace))
        Json += C == '<' ? std::string("\\u003c") : std::string(1, C);
    H += std::string(RowsOpen) + Json + std::string(RowsClose) + "\n";
    H += "<script>" + std::string(Script) + "</script>\n</body>\n</html>\n";
    return H;
}

std::string RowKey(const std::string& Output) {
    // A name without a slash lies in the current folder, and a single leading slash means the
    // root.
    std::string Folder = ".", Name = Output;
    if (const size_t Slash = Output.find_last_of('/'); Slash != std::string::npos) {
        Folder = Slash == 0 ? "/" : Output.substr(0, Slash);
        Name = Output.substr(Slash + 1);
    }
    // Only the folder is resolved, since the output itself may not exist yet. A folder that cannot
    // be resolved keeps its text.
    if (char* Resolved = ::realpath(Folder.c_str(), nullptr)) {
        Folder = Resolved;
        std::free(Resolved);
    }
    // The root gives "/a.wav", not "//a.wav". Each byte then becomes two lowercase hex digits, "/"
    // as 2f.
    const std::string Path = (Folder == "/" ? "" : Folder) + "/" + Name;
    std::string Hex;
    for (const char C : Path) {
        char Code[3];
        std::snprintf(Code, sizeof Code, "%02x", static_cast<unsigned char>(C));
        Hex += Code;
    }
    return Hex;
}

std::vector<TReportRow> ReadBatchReportRows(const std::string& Path) {
    std::vector<TReportRow> Rows;
    // A file that does not carry the generator tag is never read further.
    if (!IsBatchReportFile(Path))
        return Rows;
    // A page of ours is a few hundred bytes a row.
    const std::string Page = RegularFileHead(Path, size_t{256} << 20);
    const size_t Open = Page.find(RowsOpen);
    if (Open == std::string::npos)
        return Rows;
    const size_t Begin = Open + RowsOpen.size();
    const size_t End = Page.find(RowsClose, Begin);
    if (End == std::string::npos)
        return Rows;
    // A parse error gives a discarded value, which is not an array, so no rows are returned.
    const TJson Data = TJson::parse(Page.substr(Begin, End - Begin), nullptr, false);
    if (!Data.is_array())
        return Rows;
    for (const TJson& Row : Data) {
        if (!Row.is_object())
            continue;
        TReportRow R{TextOf(At(Row, {"record"})), TextOf(At(Row, {"picture"})),
                     TextOf(At(Row, {"thumbnail"})), TextOf(At(Row, {"key"}))};
        // A row needs its key and record; it may lack pictures.
        if (!R.Key.empty() && !R.Record.empty())
            Rows.push_back(std::move(R));
    }
    return Rows;
}
