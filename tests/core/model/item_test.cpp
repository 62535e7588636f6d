// CItem: the URL check, the local name and mirrored folders derived from the
// URL, the destination of a new item, the local file; the text escaping. (Defaults, column texts, the comparators and cancel
// are covered through the list file, the commands, sorting and the fetch tests.)
#include "model/item.h"
#include "model/text.h"
#include "support/tempsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using zorv::CItem;

namespace {

using ItemTest = zorv::test::SettingsTest;

TEST(ItemUrl, OnlyHttpHttpsAndFtpWithAHostAreValid)
{
    for (const char* url : {"http://host/dir/file.zip", "ftp://host/pub/x.lzh", "https://host/x",
                            "HTTP://Host:8080/a?b=c#d", "ftp://user:pw@host/x", "http://host/a b.txt"})
        EXPECT_TRUE(CItem::IsValidUrl(url)) << url;
    for (const char* url : {"file:///etc/passwd", "mailto:someone@example.com", "host/dir/file.zip", "",
                            "http://", "http:///path", "http://ho st/x", "http://host/a\tb",
                            "http://host/a\x1b[2J", "http://host/a\x7f", "http://host/a\nb"})
        EXPECT_FALSE(CItem::IsValidUrl(url)) << url;
}

TEST(ItemText, ControlCharactersAreEscapedAndPasswordsMasked)
{
    using zorv::Escape;
    using zorv::EscapeText;
    const struct {
        std::string text, display, field;
    } cases[] = {
        {"plain テキスト", "plain テキスト", "plain テキスト"},
        {"404 \x1b[31mBad\x1b[0m", "404 \\x1b[31mBad\\x1b[0m", "404 \\x1b[31mBad\\x1b[0m"},
        {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac", "a\\tb\\r\\nc"},
        {"C:\\dl\\x", "C:\\dl\\x", "C:\\\\dl\\\\x"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
        {"csi\xc2\x9b" "1m \xc2\xa0", "csi\\u009b1m \xc2\xa0", "csi\\u009b1m \xc2\xa0"}, // C1 escaped, NBSP kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeText(c.text), c.display) << c.text;
        EXPECT_EQ(EscapeText(c.text, Escape::Field), c.field) << c.text;
    }
    for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
             {"ftp://user:secret@host/pub/x", "ftp://user:***@host/pub/x"},
             {"http://u:p:q@h:80/a@b", "http://u:***@h:80/a@b"},
             {"ftp://anonymous@host/x", "ftp://anonymous@host/x"},
             {"http://host/path?user:pw@x", "http://host/path?user:pw@x"},
             {"not a url", "not a url"}})
        EXPECT_EQ(zorv::MaskUrlPassword(url), shown);
}

TEST_F(ItemTest, NewItemWithoutDestinationGetsTheDefaultOrTheFallbackFolder)
{
    settings.Options().DefaultDestination.clear();
    EXPECT_EQ(CItem("http://h/a.zip", "", "", "", 0).m_strDestination, QDir::currentPath().toStdString());
    zorv::SetFallbackDestination("/home/u/Downloads");
    EXPECT_EQ(CItem().m_strDestination, "/home/u/Downloads");
    EXPECT_EQ(CItem("http://h/a/b.zip", "", "", "", 1).m_strDestination, "/home/u/Downloads/a");
    settings.Options().DefaultDestination = "/def";
    EXPECT_EQ(CItem("http://h/a.zip", "", "", "", 0).m_strDestination, "/def");
    zorv::SetFallbackDestination({});
}

// A name a fetch offers replaces only the name it was found for; a second
// offer of the same fetch (a free name in place of the server's) takes over
// a first one still waiting.
TEST_F(ItemTest, OfferedNameReplacesOnlyTheNameItWasFoundFor)
{
    CItem item("http://h/dl", "", "/d", "", 0);
    item.OfferFileName("dl", "report.pdf");
    item.OfferFileName("report.pdf", "report (1).pdf");
    EXPECT_TRUE(item.ApplyOfferedFileName());
    EXPECT_EQ(item.m_strFileName, "report (1).pdf");
    item.OfferFileName("report (1).pdf", "report (2).pdf"); // the first one applied already
    EXPECT_TRUE(item.ApplyOfferedFileName());
    EXPECT_EQ(item.m_strFileName, "report (2).pdf");
    item.OfferFileName("dl", "other.pdf"); // the user renamed the item meanwhile
    EXPECT_FALSE(item.ApplyOfferedFileName());
    EXPECT_EQ(item.m_strFileName, "report (2).pdf");
}

TEST_F(ItemTest, LocalNameAndMirroredFolders)
{
    const struct {
        const char* url;
        int level;
        const char* dest; // appended to "/dl"
        const char* name;
    } cases[] = {
        {"http://host/a/b/c.zip", 0, "", "c.zip"},
        {"http://host/a/b/c.zip", 1, "/b", "c.zip"},
        {"http://host/a/b/c.zip", 3, "/host/a/b", "c.zip"},
        {"http://host/a/b/c.zip", 4, "//host/a/b", "c.zip"},
        {"http://host/a/b/c.zip", 9, "//host/a/b", "c.zip"},
        {"http://host/a/b/c.zip", -1, "", ""},
        {"http://host/a/b/c.zip", -7, "", "c.zip"},
        // A trailing slash: the folder's page at level 0; at higher levels
        // the last directory takes the empty segment's place.
        {"http://host/a/b/", 0, "", "index.html"},
        {"http://host/a/b/", 2, "/a", "b"},
        // Names and folders end before the query and the fragment.
        {"http://host/big80.bin?from=wrg2", 0, "", "big80.bin"},
        {"http://host/cgi/get.cgi?f=x/y.zip#a/b", 1, "/cgi", "get.cgi"},
        {"http://host/a/#top", 1, "", "a"},
        // "." and ".." never climb out of the destination.
        {"http://host/a/../b.zip", 1, "/_", "b.zip"},
        {"http://host/../../etc/passwd", 3, "/_/_/etc", "passwd"},
        {"http://host/x/./..", 2, "/x/_", "_"},
        {"http://host/...", 0, "", "..."},
    };
    for (const auto& c : cases) {
        CItem item;
        item.m_strUrl = c.url;
        item.m_strDestination = "/dl";
        item.m_strFileName = "old";
        item.MakeLocalName(c.level);
        EXPECT_EQ(item.m_strDestination + "|" + item.m_strFileName, std::string("/dl") + c.dest + "|" + c.name)
            << c.url << " level " << c.level;
    }
}

TEST_F(ItemTest, OpenLocalFileCreatesOrEmptiesAndNamesTheFileOnFailure)
{
    const std::string dir = settings.Dir().toStdString();
    const QString path = QString::fromStdString(dir + "/f.zip");
    ASSERT_TRUE(zorv::test::WriteFileBytes(path, "previous contents"));
    {
        auto file = CItem("http://h/f.zip", "", dir, "", 0).OpenLocalFile();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->size(), 0);
        file->write("new");
    }
    EXPECT_EQ(zorv::test::ReadFileBytes(path), "new");

    ASSERT_TRUE(QDir(settings.Dir()).mkdir(QStringLiteral("sub")));
    // Missing folder, no name, no folder (never "/name"), a folder where the
    // file should be, a file where the folder should be; the message names
    // the path and a cause.
    const std::string atRoot = "zorv-item-test-" + std::to_string(QCoreApplication::applicationPid());
    for (const auto& [dest, name] : std::vector<std::pair<std::string, std::string>>{
             {dir + "/missing", "f.zip"}, {dir, ""}, {"", atRoot}, {dir, "sub"}, {dir + "/f.zip", "x"}}) {
        CItem item("http://h/x", "", "/d", "tmp", 0);
        item.m_strDestination = dest;
        item.m_strFileName = name;
        const std::string named = dest.empty() ? name : dest + "/" + name;
        try {
            item.OpenLocalFile();
            ADD_FAILURE() << "opened " << named;
        } catch (const zorv::CFileException& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(named), std::string::npos) << what;
            EXPECT_GT(what.size(), named.size() + 4) << "no cause in: " << what;
        }
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString("/" + atRoot)));

    // Two items clash when their local paths name one file.
    CItem a("http://h/1/f.zip", "", dir, "", 0), b("http://h/2/f.zip", "", dir + "/sub/..", "", 0),
        c("http://h/2/f.zip", "", dir + "/sub", "", 0);
    const auto key = [](const CItem& i) { return CItem::LocalFileKey(i.LocalPath()); };
    EXPECT_EQ(key(a), key(b));
    EXPECT_NE(key(a), key(c));
}

} // namespace
