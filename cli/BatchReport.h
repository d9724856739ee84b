#pragma once

#include <string>
#include <vector>

// The page of a whole batch (--batch-report DIR): DIR/index.html, one row per
// input from its record, with a thumbnail of its gain history linking to its
// picture; sortable by column; readable offline in any browser (the page
// fetches nothing: its style and script are in it).

struct TReportRow {
    std::string Record;  // the input's record (one line of JSON)
    std::string Picture; // its picture and thumbnail, relative to the page; empty: none
    std::string Thumbnail;
    // Which output the row is of, exactly (RowKey), so that a later run
    // that goes on with the batch replaces this row and keeps the others.
    std::string Key;
};

// The key of the row of an output: its absolute path's bytes in hex (a
// name that is not UTF-8 keeps apart from its look-alikes).
std::string RowKey(const std::string& Output);

// The page. Title names the run (program and version, time).
std::string BatchReportHtml(const std::string& Title, const std::vector<TReportRow>& Rows);

// Whether the file at Path is such a page (one a run may replace).
bool IsBatchReportFile(const std::string& Path);

// The rows a page of ours holds (in the page, for the next run), or none.
std::vector<TReportRow> ReadBatchReportRows(const std::string& Path);

// Text as HTML character data or attribute value.
std::string HtmlEscaped(const std::string& Text);
// A relative file name as a URL path (each byte outside the unreserved
// characters percent-encoded, "/" kept).
std::string UrlPath(const std::string& Name);
