// FetchItem over HTTP against a loopback server: status and reason phrase,
// lengths, redirects, request headers, network errors.
#include "fetch_fixture.h"
#include "support/tempsettings.h"

#include <gmock/gmock.h>

#include <utility>

using ::testing::ElementsAre;

namespace zorv::test {
namespace {

TEST_F(FetchTest, RefusedOrUnreachableUrlFailsWithANoteAndNoFile)
{
    http.ServeStatus("/missing", 404);
    http.ServeRedirect("/gone", "/nowhere");
    http.ServeStatus("/nowhere", 410);
    http.ServeRedirect("/to-ftp", "ftp://u:secret@127.0.0.1:1/f.zip");
    http.ServeRedirect("/to-file", "file:///etc/passwd");
    ASSERT_TRUE(http.Start());
    CScriptedServer own, bare;
    ASSERT_TRUE(own.Start("HTTP/1.1 404 Nicht gefunden, leider\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(bare.Start("HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n"));
    // Response headers of 10 MB: one line, or many.
    CScriptedServer bigLine, manyLines;
    ASSERT_TRUE(bigLine.Start("HTTP/1.1 200 OK\r\nX-Big: " + std::string(10'000'000, 'a') + "\r\n\r\n"));
    std::string flood = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100'000; ++i)
        flood += "X-Line: " + std::string(92, 'b') + "\r\n";
    ASSERT_TRUE(manyLines.Start(flood + "Content-Length: 2\r\n\r\nok"));
    // A port that had a listener a moment ago and has none now.
    CHttpServer gone;
    ASSERT_TRUE(gone.Start());
    const std::string refused = gone.Url("/x");
    gone.Stop();

    const std::pair<std::string, std::string> cases[] = {
        {own.Url("/x"), "404 Nicht gefunden, leider"}, // the reason phrase as sent
        {bare.Url("/y"), "HTTP Status 500"},
        {http.Url("/gone"), "410 Gone"}, // a redirect's final status is judged
        // Redirects lead to http and https only.
        {http.Url("/to-ftp"), "ftp://u:***@127.0.0.1:1/f.zip へのリダイレクトは拒否しました"},
        {http.Url("/to-file"), "file:///etc/passwd へのリダイレクトは拒否しました"},
        {refused, "接続を拒否されました (libcurl error 7)"},
        {"http://no-such-host.invalid/file.zip", "ホストが見つかりません (libcurl error 6)"},
        {bigLine.Url("/h"), "サーバーの応答ヘッダーが大きすぎます (libcurl error 27)"},
        {manyLines.Url("/h"), "サーバーの応答ヘッダーが大きすぎます"},
    };
    for (const auto& [url, note] : cases) {
        log.states.clear();
        ItemPtr item = Add(url);
        EXPECT_EQ(Fetch(item), STATE_FAILED) << url;
        EXPECT_EQ(item->GetNote(), note) << url;
        EXPECT_FALSE(LocalExists()) << url << ": a refused URL leaves no file";
        EXPECT_THAT(log.states, ElementsAre(STATE_CONNECTING)) << url;
    }
    EXPECT_EQ(log.launches, 0);
    session.Reset();

    // An existing file of the same name is not emptied either.
    ASSERT_TRUE(WriteFileBytes(LocalPath(), "keep me"));
    EXPECT_EQ(Fetch(Add(http.Url("/missing"))), STATE_FAILED);
    EXPECT_EQ(LocalBytes(), QByteArray("keep me"));
}

TEST_F(FetchTest, BodyEndsAtItsLengthOrAtTheEndOfTheStream)
{
    const std::string big = Pattern(3 * 1024 * 1024 + 17), chunked = Pattern(200000);
    http.Serve("/file.bin", big);
    http.ServeSlow("/chunked", chunked, 64 * 1024, std::chrono::milliseconds(0), true);
    http.Serve("/empty", ""); // a length of 0 counts as no length
    ASSERT_TRUE(http.Start());
    CScriptedServer closing, shortBody, cutChunks;
    ASSERT_TRUE(closing.Start("HTTP/1.0 200 OK\r\n\r\nuntil close"));
    ASSERT_TRUE(shortBody.Start("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x')));
    // Chunks, then the connection closes before the last (empty) chunk.
    ASSERT_TRUE(cutChunks.Start("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n"));

    const std::string n = std::to_string(big.size());
    const struct {
        std::string url;
        int result;
        std::string note, bytes;
    } cases[] = {
        {http.Url("/file.bin"), STATE_FETCHED, n + "/" + n, big},
        {http.Url("/chunked"), STATE_FETCHED, "200000", chunked},
        {http.Url("/empty"), STATE_FETCHED, "0", ""}, // the empty file is still created
        {closing.Url("/c"), STATE_FETCHED, "11", "until close"},
        // A body cut short fails, with or without a length, and keeps the
        // partial file (NAME.part; NAME is not made).
        {shortBody.Url("/short"), STATE_FAILED, "400/1000 転送が途中で切れました (libcurl error 18)",
         std::string(400, 'x')},
        {cutChunks.Url("/cut"), STATE_FAILED, "8 転送が途中で切れました (libcurl error 18)", "helloabc"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string name = std::to_string(i) + ".bin";
        log.states.clear();
        const int launches = log.launches;
        ItemPtr item = Add(c.url, {}, name);
        EXPECT_EQ(Fetch(item), c.result) << c.url;
        EXPECT_EQ(item->GetNote(), c.note) << c.url;
        const bool fetched = c.result == STATE_FETCHED;
        EXPECT_EQ(LocalBytes(fetched ? name : name + ".part"), QByteArray::fromStdString(c.bytes)) << c.url;
        EXPECT_EQ(LocalExists(name), fetched) << c.url;
        // Connecting, fetching (progress coalesced into one pending update), complete.
        EXPECT_EQ(log.states, (fetched ? std::vector<int>{STATE_CONNECTING, STATE_FETCHING, STATE_LAUNCHING}
                                       : std::vector<int>{STATE_CONNECTING, STATE_FETCHING})) << c.url;
        EXPECT_EQ(log.launches - launches, fetched ? 1 : 0) << c.url;
        // Every byte is counted as traffic, including the last piece.
        EXPECT_EQ(doc.TakeTraffic(), c.bytes.size()) << c.url;
    }
}

TEST_F(FetchTest, BlankInsideAUrlIsSentEncodedAndTheNameKeepsIt)
{
    http.Serve("/a b.txt", "blank");
    ASSERT_TRUE(http.Start());
    ItemPtr item = Add(http.Url("/a b.txt") + " ", {}, ""); // the name derived as the list's test says
    EXPECT_EQ(Fetch(item), STATE_FETCHED) << item->GetNote();
    EXPECT_EQ(LocalBytes("a b.txt"), QByteArray("blank"));
    const auto requests = http.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/a%20b.txt");
}

TEST_F(FetchTest, RedirectIsFollowedWithOneRefererAndAgentLineOrNone)
{
    // A redirect with a body of its own: only the final body is saved.
    http.Raw().Get("/old", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/new", 301);
        res.set_content("this page has moved", "text/plain");
    });
    http.Serve("/new", "moved here");
    ASSERT_TRUE(http.Start());

    options.HttpAgent = "Agent Smith/2.0";
    ItemPtr item = Add(http.Url("/old"), "http://example.test/list.html", "1.bin");
    EXPECT_EQ(Fetch(item), STATE_FETCHED);
    EXPECT_EQ(LocalBytes("1.bin"), QByteArray("moved here"));
    EXPECT_EQ(item->GetNote(), "10/10");
    // A line break in the referrer must not start a header line of its own.
    Fetch(Add(http.Url("/old"), "http://a.test/\r\nX-Injected: 1", "2.bin"));
    options.HttpAgent.clear();
    Fetch(Add(http.Url("/old"), "", "3.bin"));

    const std::pair<std::string, std::string> expected[] = { // Referer, User-Agent; empty: none
        {"http://example.test/list.html", "Agent Smith/2.0"},
        {"http://a.test/", "Agent Smith/2.0"},
        {"", ""},
    };
    // The followed request carries the same headers as the first.
    for (const char* path : {"/old", "/new"}) {
        const auto requests = http.RequestsFor(path);
        ASSERT_EQ(requests.size(), 3u) << path;
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto& [referer, agent] = expected[i];
            const auto& r = requests[i];
            EXPECT_EQ(std::pair(r.Header("Referer"), r.Header("User-Agent")), expected[i]) << path << i;
            EXPECT_EQ(std::pair(r.HeaderCount("Referer"), r.HeaderCount("User-Agent")),
                      std::pair(size_t{!referer.empty()}, size_t{!agent.empty()})) << path << i;
        }
        EXPECT_EQ(requests[1].HeaderCount("X-Injected"), 0u);
    }
}

} // namespace
} // namespace zorv::test
