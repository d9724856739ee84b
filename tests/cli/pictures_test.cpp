#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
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
// -f; a folder that is a file is refused; both before anything is decoded.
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

    // A picture that cannot be written fails the run, though the decode stands.
    std::filesystem::create_directories(t.Dir.File("plots/c_dec.png"));
    const TProcess r = Decode({"--plot", t.Dir.File("plots"), t.Inputs[2]});
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Contains(r.Err, "cannot write picture " + t.Dir.File("plots/c_dec.png"))) << r.Err;
    EXPECT_TRUE(std::filesystem::exists(t.Dir.File("c_dec.wav")));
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
    EXPECT_EQ(Count(dom.Out, "_thumb.png"), 3u);
}

} // namespace
