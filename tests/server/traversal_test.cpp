// Paths that try to leave the web and photo folders never read a file outside them.
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

const std::string kCanary = "CANARY-7f3a9c";

class TraversalTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // base/site/web is the web folder; canaries lie beside it, above it and beside the
    // photo folder.
    base_ = std::make_unique<TempDir>();
    fs::path web = base_->path() / "site" / "web";
    write_file(web / "index.html", "<html><head></head></html>");
    write_file(web / "sub" / "ok.txt", "inside");
    for (const fs::path& p : {base_->path() / "canary.txt", base_->path() / "site" / "canary.txt",
                              base_->path() / "canary.jpg", base_->path() / "site" / "canary.jpg",
                              fs::path(store_->data_dir()) / "canary.txt", fs::path(store_->data_dir()) / "canary.jpg"})
      write_file(p, kCanary);
    restart({}, web.string());
  }

  std::unique_ptr<TempDir> base_;
};

TEST_F(TraversalTest, NoFormOfClimbingOutReadsTheCanary) {
  const std::string abs = (base_->path() / "canary.txt").string();
  std::string abs_back = abs;
  for (char& c : abs_back)
    if (c == '/') c = '\\';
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
    EXPECT_EQ(w.body, "");
  }
  // The folder itself still serves what lies inside it.
  EXPECT_EQ(get(port(), "/sub/../sub/ok.txt").body, "inside");
}

}  // namespace
}  // namespace tovra::testing
