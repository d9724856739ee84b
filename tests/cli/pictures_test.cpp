#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "BatchReport.h"
#include "Process.h"
#include "RunFixtures.h"

namespace {

TBytes Text(const std::string& T) {
    return TBytes(T.begin(), T.end());
}

TProcess Decode(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_DECODE_EXE, Args);
}

TProcess Encode(const std::vector<std::string>& Args) {
    return RunProgram(KALVO_ENCODE_EXE, Args);
}

// A PNG's size from its header; {0, 0} for anything else.
std::pair<uint32_t, uint32_t> PngSize(const std::string& Path) {
    const TBytes b = TTempDir::Read(Path);
    const TBytes magic = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 24 || !std::equal(magic.begin(), magic.end(), b.begin()))
        return {0, 0};
    const auto be = [&](size_t at) {
        return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 |
               b[at + 3];
    };
    return {be(16), be(20)};
}

size_t Count(const std::string& Text, const std::string& Part) {
    size_t n = 0;
    for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++n;
    return n;
}

// Three encoded tapes of different lengths, one of them under a name that
// would be markup.
struct TTapes {
    TTempDir Dir;
    std::vector<std::string> Inputs;
    TTapes() {
        const char* names[] = {"side a.wav", "b<i>&\"x.wav", "c.wav"};
        for (int n = 0; n < 3; ++n) {
            const std::string plain =
                Dir.Write("plain" + std::to_string(n) + ".wav",
                          ProgrammeWav(48000, n == 2 ? 1 : 2, 16, false, 2.0 + n));
            const std::string in = Dir.File(names[n]);
            EXPECT_EQ(Encode({"-m", "ii", "-o", in, plain}).Exit, 0);
            Inputs.push_back(in);
        }
    }
};

// A batch of three tapes: a picture per decode named after its output, and
// a page with a row per input, its pictures linked, names escaped, its
// records' sums, and nothing fetched from anywhere.
TEST(KalvoDecodePictures, PlotAndBatchReportForABatch) {
    TTapes t;
    const std::string plots = t.Dir.File("plots"), page = t.Dir.File("page");
    std::vector<std::string> args = {
        "-m", "ii", "-l", "-6.5", "--plot", plots, "--batch-report", page, "-d", t.Dir.File("out")};
    std::filesystem::create_directory(t.Dir.File("out"));
    args.insert(args.end(), t.Inputs.begin(), t.Inputs.end());
    const TProcess p = Decode(args);
    ASSERT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(p.Err, "3 decoded, 0 refused, 0 failed\n") << "no notes of the drawing library";
    for (const std::string name : {"side a_dec", "b<i>&\"x_dec", "c_dec"}) {
        EXPECT_EQ(PngSize(plots + "/" + name + ".png"), std::make_pair(1600u, 1000u)) << name;
        EXPECT_EQ(PngSize(page + "/pictures/" + name + ".png"), std::make_pair(1600u, 1000u));
        EXPECT_EQ(PngSize(page + "/pictures/" + name + "_thumb.png"), std::make_pair(240u, 60u));
    }
    const std::string html = Slurp(page + "/index.html");
    EXPECT_EQ(Count(html, "<tr class=\"done\">"), 3u) << html;
    EXPECT_TRUE(Contains(html, "b&lt;i&gt;&amp;&quot;x.wav")) << "the name shown, not obeyed";
    EXPECT_FALSE(Contains(html, "b<i>"));
    EXPECT_TRUE(Contains(html, "href=\"pictures/side%20a_dec.png\""));
    EXPECT_TRUE(Contains(html, "src=\"pictures/b%3Ci%3E%26%22x_dec_thumb.png\""));
    EXPECT_FALSE(Contains(html, "://")) << "nothing fetched";
    // The records' sums: 32 hex digits, input and output, per row.
    size_t sums = 0;
    for (size_t at = html.find("<td class=\"sum\""); at != std::string::npos;
         at = html.find("<td class=\"sum\"", at + 1))
        sums += html.compare(html.find('>', at) + 33, 5, "</td>") == 0;
    EXPECT_EQ(sums, 6u);

    // A second run replaces the page it wrote, and the pictures.
    const TProcess again = Decode(args);
    EXPECT_EQ(again.Exit, 1) << "the outputs exist";
    const TProcess forced = [&] {
        std::vector<std::string> a = args;
        a.insert(a.begin(), "-f");
        return Decode(a);
    }();
    EXPECT_EQ(forced.Exit, 0) << forced.Err;
}

// A page of someone else's in the report's folder is not replaced without
// -f; a folder that is a file is refused, and a folder where a picture goes;
// all before anything is decoded.
TEST(KalvoDecodePictures, RefusesToOverwriteForeignPagesAndFiles) {
    TTapes t;
    const std::string page = t.Dir.File("page");
    std::filesystem::create_directory(page);
    t.Dir.Write("page/index.html", Text("<html>my notes</html>"));
    const TProcess p = Decode({"--batch-report", page, t.Inputs[2]});
    EXPECT_EQ(p.Exit, 1);
    EXPECT_TRUE(Contains(p.Err, "index.html")) << p.Err;
    EXPECT_EQ(Slurp(page + "/index.html"), "<html>my notes</html>");
    EXPECT_FALSE(std::filesystem::exists(t.Dir.File("c_dec.wav")));

    const std::string file = t.Dir.Write("notafolder", Text("x"));
    const TProcess q = Decode({"--plot", file, t.Inputs[2]});
    EXPECT_EQ(q.Exit, 1);
    EXPECT_TRUE(Contains(q.Err, "notafolder") && Contains(q.Err, "Not a directory")) << q.Err;
    EXPECT_FALSE(std::filesystem::exists(t.Dir.File("c_dec.wav")));

    // A picture's place is taken like an output's, before anything is decoded.
    std::filesystem::create_directories(t.Dir.File("plots/c_dec.png"));
    const TProcess r = Decode({"--plot", t.Dir.File("plots"), t.Inputs[2]});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Contains(r.Err, t.Dir.File("plots/c_dec.png"))) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(t.Dir.File("c_dec.wav")));
}

// Every picture goes where an output may go: never through a link, never
// onto the decode, its record or an input, never over a file of someone
// else's without -f; a refusal comes before anything is decoded and leaves
// every file as it was.
TEST(KalvoDecodePictures, PicturesObeyTheOutputRules) {
    struct TCase {
        const char* Name;
        std::function<std::vector<std::string>(TTapes&)> Setup; // the arguments
        const char* Says;
        std::vector<std::string> Untouched; // relative to the folder
    };
    const TCase cases[] = {
        {"a link to the tape where the picture goes, with -f",
         [](TTapes& T) {
             std::filesystem::create_directory(T.Dir.File("plots"));
             std::filesystem::create_symlink("../c.wav", T.Dir.File("plots/c_dec.png"));
             return std::vector<std::string>{"-f", "--plot", T.Dir.File("plots"), T.Inputs[2]};
         },
         "c_dec.png",
         {"c.wav"}},
        {"the picture is the decode",
         [](TTapes& T) {
             return std::vector<std::string>{"-o",     T.Dir.File("c_dec.png"), "--format", "wav",
                                             "--plot", T.Dir.File(""),          T.Inputs[2]};
         },
         "Picture would overwrite another output",
         {}},
        {"the picture is the report",
         [](TTapes& T) {
             T.Dir.Write("notes/c_dec.png", Text("{\"mine\":1}\n"));
             return std::vector<std::string>{
                 "-d",       T.Dir.File("notes"),           "--plot",   T.Dir.File("notes"),
                 "--report", T.Dir.File("notes/c_dec.png"), T.Inputs[2]};
         },
         "Picture would overwrite another output",
         {"notes/c_dec.png"}},
        {"a file of the user's where a page picture goes",
         [](TTapes& T) {
             std::filesystem::create_directories(T.Dir.File("page/pictures"));
             T.Dir.Write("page/pictures/c_dec_thumb.png", Text("my sketch"));
             return std::vector<std::string>{"--batch-report", T.Dir.File("page"), T.Inputs[2]};
         },
         "c_dec_thumb.png",
         {"page/pictures/c_dec_thumb.png"}},
    };
    for (const TCase& c : cases) {
        TTapes t;
        std::filesystem::create_directories(t.Dir.File("notes"));
        const std::vector<std::string> args = c.Setup(t);
        std::vector<std::pair<std::string, TBytes>> before;
        for (const std::string& f : c.Untouched)
            before.emplace_back(f, TTempDir::Read(t.Dir.File(f)));
        const TProcess p = Decode(args);
        EXPECT_EQ(p.Exit, 1) << c.Name << ": " << p.Err;
        EXPECT_TRUE(Contains(p.Err, c.Says) && Contains(p.Err, "nothing decoded"))
            << c.Name << ": " << p.Err;
        for (const auto& [f, bytes] : before)
            EXPECT_EQ(TTempDir::Read(t.Dir.File(f)), bytes) << c.Name << ": " << f;
        EXPECT_FALSE(std::filesystem::exists(t.Dir.File("c_dec.wav"))) << c.Name;
        EXPECT_FALSE(std::filesystem::exists(t.Dir.File("c_dec.png")) &&
                     PngSize(t.Dir.File("c_dec.png")).first != 0)
            << c.Name;
    }
}

// Names that are not UTF-8 and differ in one byte get pictures of their own.
TEST(KalvoDecodePictures, NamesThatAreNotUtf8KeepApart) {
    TTapes t;
    const std::string a = t.Dir.File("caf\350.wav"), b = t.Dir.File("caf\351.wav");
    std::filesystem::copy_file(t.Inputs[2], a);
    std::filesystem::copy_file(t.Inputs[0], b);
    const std::string plots = t.Dir.File("plots");
    const TProcess p = Decode({"--plot", plots, a, b});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(PngSize(plots + "/caf\350_dec.png").first, 1600u);
    EXPECT_EQ(PngSize(plots + "/caf\351_dec.png").first, 1600u);
    EXPECT_EQ(Listing(plots).size(), 2u);
}

// Going on with a batch keeps the page's rows of the files this run leaves
// alone, each with its own pictures; a file refused now has none.
TEST(KalvoDecodePictures, ContinueKeepsTheEarlierRows) {
    TTapes t;
    const std::string page = t.Dir.File("page");
    ASSERT_EQ(Decode({"--batch-report", page, t.Inputs[0], t.Inputs[1]}).Exit, 0);
    // c's output is in place already, and not ours: refused.
    t.Dir.Write("c_dec.wav", Text("notes"));
    const TProcess p = Decode({"--continue", "--batch-report", page, t.Inputs[1], t.Inputs[2]});
    EXPECT_EQ(p.Exit, 1) << p.Err;
    const std::string html = Slurp(page + "/index.html");
    EXPECT_EQ(Count(html, "<tr class="), 3u) << html;
    EXPECT_EQ(Count(html, "<img src="), 2u);
    // Each row's pictures are its own: the row of a's output shows a's.
    const std::vector<TReportRow> rows = ReadBatchReportRows(page + "/index.html");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Thumbnail, "pictures/side a_dec_thumb.png");
    EXPECT_TRUE(Contains(rows[1].Thumbnail, "_dec_thumb.png") &&
                !Contains(rows[1].Thumbnail, "side"))
        << rows[1].Thumbnail;
    EXPECT_TRUE(rows[2].Thumbnail.empty()) << rows[2].Thumbnail;
    EXPECT_TRUE(Contains(rows[2].Record, "refused")) << rows[2].Record;
}

// The pages of several runs joined into one: every row once, the later
// page's row of an output winning, each picture linked from the new page;
// a file that is not a page of ours is refused and nothing written.
TEST(KalvoDecodePictures, JoinReportsMakesOnePage) {
    TTapes t;
    const std::string one = t.Dir.File("all/one"), two = t.Dir.File("all/two");
    ASSERT_EQ(
        Decode({"-d", t.Dir.File("o1"), "--batch-report", one, t.Inputs[0], t.Inputs[2]}).Exit, 0);
    ASSERT_EQ(Decode({"-d", t.Dir.File("o2"), "--batch-report", two, t.Inputs[1]}).Exit, 0);
    const std::string all = t.Dir.File("all");
    const TProcess p = Decode({"--batch-report", all, "--join-reports", one, two + "/index.html"});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    const std::vector<TReportRow> rows = ReadBatchReportRows(all + "/index.html");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Thumbnail, "one/pictures/side a_dec_thumb.png");
    const std::string html = Slurp(all + "/index.html");
    EXPECT_TRUE(Contains(html, "<img src=\"one/pictures/side%20a_dec_thumb.png\"")) << html;
    EXPECT_EQ(Count(html, "<tr class=\"done\">"), 3u);

    const TBytes kept = TTempDir::Read(all + "/index.html");
    const TProcess q = Decode({"--batch-report", all, "--join-reports", one, t.Inputs[0]});
    EXPECT_EQ(q.Exit, 1);
    EXPECT_TRUE(Contains(q.Err, "side a.wav: not a batch report page")) << q.Err;
    EXPECT_EQ(TTempDir::Read(all + "/index.html"), kept);
    // A FIFO nobody writes is refused, not waited on.
    const std::string fifo = t.Dir.File("fifo.html");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const TProcess r = Decode({"--batch-report", all, "--join-reports", fifo});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Contains(r.Err, "fifo.html: not a batch report page")) << r.Err;
    EXPECT_EQ(TTempDir::Read(all + "/index.html"), kept);
}

// The pictures of two outputs of the same name do not overwrite each other.
TEST(KalvoDecodePictures, SameOutputNamesGetTheirOwnPictures) {
    TTapes t;
    std::filesystem::create_directory(t.Dir.File("one"));
    std::filesystem::create_directory(t.Dir.File("two"));
    std::filesystem::copy_file(t.Inputs[2], t.Dir.File("one/c.wav"));
    std::filesystem::copy_file(t.Inputs[0], t.Dir.File("two/c.wav"));
    const std::string plots = t.Dir.File("plots");
    const TProcess p = Decode({"--plot", plots, t.Dir.File("one/c.wav"), t.Dir.File("two/c.wav")});
    ASSERT_EQ(p.Exit, 0) << p.Err;
    EXPECT_EQ(PngSize(plots + "/c_dec.png").first, 1600u);
    EXPECT_EQ(PngSize(plots + "/c_dec-2.png").first, 1600u);
}

// The page in a real browser: chromium draws it without fetching anything,
// and its table holds the rows.
TEST(KalvoDecodePictures, PageRendersInAHeadlessBrowser) {
    if (!HaveTool("chromium"))
        GTEST_SKIP() << "chromium (installed by scripts/setup.sh) draws the page";
    TTapes t;
    const std::string page = t.Dir.File("page");
    std::vector<std::string> args = {"--batch-report", page};
    args.insert(args.end(), t.Inputs.begin(), t.Inputs.end());
    ASSERT_EQ(Decode(args).Exit, 0);
    const std::string shot = t.Dir.File("shot.png");
    const std::string browser = "chromium --headless --no-sandbox --disable-gpu --no-first-run "
                                "--user-data-dir=" +
                                t.Dir.File("profile") + " ";
    const TProcess s =
        RunProgram("/bin/sh", {"-c", browser + "--window-size=1400,500 --screenshot=" + shot +
                                         " file://" + page + "/index.html"});
    EXPECT_EQ(PngSize(shot), std::make_pair(1400u, 500u)) << s.Err;
    const TProcess dom =
        RunProgram("/bin/sh", {"-c", browser + "--dump-dom file://" + page + "/index.html"});
    EXPECT_EQ(Count(dom.Out, "<tr class=\"done\">"), 3u) << dom.Err;
    EXPECT_EQ(Count(dom.Out, "<img src=\"pictures/"), 3u);
}

} // namespace
