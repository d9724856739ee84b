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
};

// The page. Title names the run (program and version, time).
std::string BatchReportHtml(const std::string& Title, const std::vector<TReportRow>& Rows);

// Whether the file at Path is such a page (one a run may replace).
bool IsBatchReportFile(const std::string& Path);

// Text as HTML character data or attribute value.
std::string HtmlEscaped(const std::string& Text);
// A relative file name as a URL path (each byte outside the unreserved
// characters percent-encoded, "/" kept).
std::string UrlPath(const std::string& Name);
