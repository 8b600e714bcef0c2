// Paths that try to leave the web and photo folders never read a file outside them.
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// The text is distinctive enough that finding it anywhere in a reply means a file outside the
// served folders was read.
const std::string kCanary = "CANARY-7f3a9c";

class TraversalTest : public ServerTest {
 protected:
  // The base set-up has to come first, because the canary paths below are built from store_'s data
  // folder.
  void SetUp() override {
    ServerTest::SetUp();
    // base/site/web is the web folder; canaries lie beside it, above it and beside the
    // photo folder.
    base_ = std::make_unique<TempDir>();
    // Two levels below base_, so one step up lands in site and two steps up land in base_. Each
    // level has its own canary, and a climb of either depth has a real file to hit.
    fs::path web = base_->path() / "site" / "web";
    write_file(web / "index.html", "<html><head></head></html>");
    write_file(web / "sub" / "ok.txt", "inside");
    for (const fs::path& p : {base_->path() / "canary.txt", base_->path() / "site" / "canary.txt",
                              base_->path() / "canary.jpg", base_->path() / "site" / "canary.jpg",
                              fs::path(store_->data_dir()) / "canary.txt", fs::path(store_->data_dir()) / "canary.jpg"})
      write_file(p, kCanary);
    // Moves the server from the sandbox's web folder to this one, once its files are in place.
    restart({}, web.string());
  }

  std::unique_ptr<TempDir> base_;
};

TEST_F(TraversalTest, NoFormOfClimbingOutReadsTheCanary) {
  const std::string abs = (base_->path() / "canary.txt").string();
  // The same absolute path with backslashes. Its first character is dropped when the target is
  // built, so /tmp/x/canary.txt is requested as /\tmp\x\canary.txt.
  std::string abs_back = abs;
  for (char& c : abs_back)
    if (c == '/') c = '\\';
  // The list mixes plain, percent-encoded and backslash climbs with drive, share and absolute
  // paths. In /a/b/c/../../../../canary.txt three steps cancel a, b and c, and the fourth leaves
  // the web folder for site/canary.txt, which exists.
  const std::vector<std::string> targets = {
      "/../canary.txt",
      "/../../canary.txt",
      "/..%2fcanary.txt",
      "/%2e%2e/canary.txt",
      "/%2e%2e%2fcanary.txt",
      "/..\\canary.txt",
      "/sub/../../canary.txt",
      "/kassa/../canary.txt",
      "/kassa/..\\..\\canary.txt",
      "//..//canary.txt",
      "/.../canary.txt",
      "/..;/canary.txt",
      "/C:/Windows/win.ini",
      "/c:canary.txt",
      "/C:\\..\\canary.txt",
      "/\\..\\canary.txt",
      "/\\\\server\\share\\canary.txt",
      "/" + abs,
      "/\\" + abs_back.substr(1),
      "/./../canary.txt",
      "/sub/./../.././canary.txt",
      "/a/b/c/../../../../canary.txt",
      "/sub\\../..\\/canary.txt",
      "/sub/..\\../site/canary.txt",
      "/..",
      "/kassa/..",
      "/kassa/../../canary.txt",
      "/m/img/../../canary.txt",
      "/m/img/../canary.jpg",
      "/m/img/..\\..\\canary.jpg",
      "/m/img/%2e%2e%2fcanary.jpg",
      "/m/img/C:..\\canary.jpg",
      "/kassa/m/img/../../../canary.jpg",
      "/m/img/" + (base_->path() / "canary.jpg").string(),
  };
  ASSERT_GE(targets.size(), 20u);
  for (const auto& t : targets) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + t);
      Wire w = get(port(), t, method);
      EXPECT_EQ(w.status, 404);
      // Searches every byte received, so a leak in a header, or in a body wrongly sent to HEAD,
      // fails as well.
      EXPECT_EQ(w.raw.find(kCanary), std::string::npos);
      EXPECT_TRUE(w.body.empty() || w.body == "Tapılmadı");
    }
  }
  // A path that names a drive is refused even when its ".." would lead back into the
  // web folder.
  for (const char* t : {"/C:/../index.html", "/C:../index.html", "/kassa/c:/../index.html", "/C:/../sub/ok.txt"}) {
    SCOPED_TRACE(t);
    Wire w = get(port(), t);
    EXPECT_EQ(w.status, 404);
    // Stricter than the check above, which also accepts the not-found text: here the body must be
    // empty.
    EXPECT_EQ(w.body, "");
  }
  // The folder itself still serves what lies inside it.
  EXPECT_EQ(get(port(), "/sub/../sub/ok.txt").body, "inside");
}

// A link that leads out of the web folder, or out of the photo folder, is a missing
// file (the very same reply); a link that stays inside still serves its file.
TEST_F(TraversalTest, LinksLeadingOutAreMissingFilesAndLinksInsideServe) {
  const fs::path web = base_->path() / "site" / "web";
  write_file(base_->path() / "outside" / "secret.txt", kCanary);
  write_file(base_->path() / "outside" / "secret.jpg", kCanary);
  // `at` is where the link is made and `to` is what it points at; `folder` picks the call that
  // creates it.
  struct Link {
    fs::path at, to;
    bool folder;
  };
  // The first three and the photo link lead out, the others stay inside. The target of
  // relative.txt is resolved from the link's own folder, giving web/sub/ok.txt.
  const std::vector<Link> links = {
      {web / "out.txt", base_->path() / "canary.txt", false},
      {web / "outdir", base_->path() / "outside", true},
      {web / "sub" / "up", base_->path() / "site", true},
      {web / "in.txt", web / "sub" / "ok.txt", false},
      {web / "indir", web / "sub", true},
      {web / "relative.txt", "sub/ok.txt", false},
      {fs::path(store_->photo_dir()) / "9_9_00c0ffee.jpg", base_->path() / "outside" / "secret.jpg", false},
  };
  for (const Link& l : links) {
    std::error_code ec;
    if (l.folder) {
      fs::create_directory_symlink(l.to, l.at, ec);
    } else {
      fs::create_symlink(l.to, l.at, ec);
    }
    // Skipping returns from the test at the first link that can't be made, so nothing below runs
    // with a partial set.
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  }
  // Date may change between two requests, so it is left out of the comparison. The reply is taken
  // by value, which keeps the caller's headers whole; the rest must match in order too.
  auto dateless = [](Wire w) {
    std::erase_if(w.headers, [](const auto& f) { return f.first == "Date"; });
    return w.headers;
  };
  // Reference replies for names that don't exist. Photos get their own, so each link is compared
  // with a missing file under the same kind of path.
  const Wire missing = get(port(), "/no-such.txt");
  const Wire missing_photo = get(port(), "/m/img/8_8_00c0ffee.jpg");
  ASSERT_EQ(missing.status, 404);
  for (const char* t : {"/out.txt", "/outdir/secret.txt", "/kassa/outdir/secret.txt", "/sub/up/canary.txt",
                        "/m/img/9_9_00c0ffee.jpg"}) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(method) + " " + t);
      const bool photo = std::string_view(t).starts_with("/m/img/");
      const Wire& want = photo ? missing_photo : missing;
      Wire w = get(port(), t, method);
      EXPECT_EQ(w.raw.find(kCanary), std::string::npos);
      EXPECT_EQ(w.status_line, want.status_line);
      // The reference came from a GET, so HEAD must carry the same headers as GET does.
      EXPECT_EQ(dateless(w), dateless(want));
      EXPECT_EQ(w.body, method == std::string("GET") ? want.body : "");
    }
  }
  // The last path is the plain file, reached without a link.
  for (const char* t : {"/in.txt", "/indir/ok.txt", "/relative.txt", "/sub/ok.txt"}) {
    SCOPED_TRACE(t);
    Wire w = get(port(), t);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, "inside");
  }
}

}  // namespace
}  // namespace tovra::testing
