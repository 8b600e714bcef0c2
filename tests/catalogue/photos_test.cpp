// Product photos through the API, with their files checked on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "common/api_error.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "tests/catalogue/catalogue_fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// Sends photo_save and photo_delete requests to the shop and compares three views of the outcome:
// the reply, the product row and the files in the photo folder. jpeg builds repeatable bytes,
// jpeg_url wraps them as a data URL, and save or refusal posts them with the owner's headers. The
// row's photo column ties the views together, since it holds the name under which the file is
// looked up on disk. The fixture adds products 1 and 2 before a test body runs, so requests name
// them by number.
std::string base64(const std::string& bytes) { return base64_encode(bytes); }

// A JPEG-looking file of `n` bytes: FF D8 FF, then varied bytes.
std::string jpeg(size_t n, unsigned seed = 1) {
  std::string b(n, '\0');
  // 131 is odd, so the byte runs through all 256 values before repeating, and the seed shifts the
  // whole run: with seed 1, k = 3 gives 393 + 17 = 410, kept as 154. Equal arguments give equal
  // bytes, so a test can rebuild the expected file.
  for (size_t k = 0; k < n; ++k) b[k] = static_cast<char>((k * 131 + seed * 17) & 0xFF);
  if (n >= 3) {
    b[0] = '\xFF';
    b[1] = '\xD8';
    b[2] = '\xFF';
  }
  return b;
}

std::string jpeg_url(const std::string& bytes) { return "data:image/jpeg;base64," + base64(bytes); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a missing photo shows up as a failed
  // comparison, not as an exception.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under a folder with its size; the database files are left out, since they
// change with every action.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    // Prefix test on the relative path, so files beside the database whose names merely start with
    // tovra.db are skipped too.
    if (rel.rfind("tovra.db", 0) == 0) continue;
    // Entries look like "img/" for a folder and "keep.txt:11" for a file, so a changed length
    // shows as well as an added or lost name.
    out.insert(rel + (e.is_regular_file() ? ":" + std::to_string(e.file_size()) : "/"));
  }
  return out;
}

class ProductPhotos : public CatalogueTest {
 protected:
  // Base set-up first, because add_product writes through store(). Positions 1 and 2 put product 1
  // at the head of the list, which is why its entry is read at products[0].
  void SetUp() override {
    CatalogueTest::SetUp();
    add_product("Dönər", 4, 1);
    add_product("Ayran", 1, 2);
  }
  // The id is Json so that tests can send text or fractions too. A refusal comes back as a status,
  // while an unreadable id leaves call as an exception and passes straight through.
  std::pair<int, Json> save(const Json& id, const std::string& data) {
    return call({{"a", "photo_save"}, {"id", id}, {"data", data}}, owner());
  }
  // The status check is non-fatal, so the caller still gets to compare the text; a reply without
  // an error gives an empty string.
  std::string refusal(const Json& id, const std::string& data) {
    auto [status, reply] = save(id, data);
    EXPECT_EQ(status, 400) << reply.dump().substr(0, 200);
    return reply.value("error", "");
  }
  fs::path img() { return store().photo_dir(); }
  // Directory order is unspecified, so callers compare the count, or a list of one name.
  std::vector<std::string> photo_files() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(img())) out.push_back(e.path().filename().string());
    return out;
  }
  static constexpr const char* kBadSize = "Şəkil çox böyükdür və ya səhvdir";
};

TEST_F(ProductPhotos, SaveStoresTheBytesUnderANewRandomName) {
  std::string bytes = jpeg(2000);
  set_time("2025-03-12 10:00:00");
  auto [status, r] = save(1, jpeg_url(bytes));
  ASSERT_EQ(status, 200) << r.dump();
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "products"}));
  std::string name = column(1, "photo").get<std::string>();
  EXPECT_TRUE(std::regex_match(name, std::regex("1_1_[0-9a-f]{8}\\.jpg"))) << name;
  EXPECT_EQ(r["products"][0]["ph"], name);
  EXPECT_EQ(read_file(img() / name), bytes);
  EXPECT_EQ(column(1, "updated_at"), "2025-03-12 10:00:00");
}

TEST_F(ProductPhotos, SavingAgainReplacesTheFileAndTouchesNothingElse) {
  fs::path data = store().data_dir();
  std::ofstream(data / "keep.txt") << "başqa fayl";
  // Named like a photo of product 2, but no row refers to it; replacing product 1's photo must
  // leave it alone.
  std::ofstream(img() / "2_1_0a0a0a0a.jpg") << "foreign";
  ASSERT_EQ(save(1, jpeg_url(jpeg(800, 1))).first, 200);
  std::string first = column(1, "photo").get<std::string>();
  // Taken between the two saves, so it already holds the first photo.
  auto before = tree(data);
  ASSERT_EQ(save(1, jpeg_url(jpeg(900, 2))).first, 200);
  std::string second = column(1, "photo").get<std::string>();
  EXPECT_NE(first, second);
  EXPECT_FALSE(fs::exists(img() / first));
  EXPECT_EQ(read_file(img() / second), jpeg(900, 2));
  // The only change on disk: the first photo gave way to the second.
  before.erase("img/" + first + ":800");
  before.insert("img/" + second + ":900");
  EXPECT_EQ(tree(data), before);
}

TEST_F(ProductPhotos, DecodedSizeMustBeFrom500To450000Bytes) {
  struct Case {
    size_t bytes;
    bool stored;
  };
  // Both limits are inclusive and apply to the decoded bytes: 450000 bytes travel as 600000 base64
  // characters. The 3-byte case is a bare JPEG marker, refused for its size.
  for (Case c : {Case{499, false}, Case{500, true}, Case{450000, true}, Case{450001, false}, Case{3, false}}) {
    SCOPED_TRACE(c.bytes);
    auto [status, reply] = save(2, jpeg_url(jpeg(c.bytes)));
    if (c.stored) {
      EXPECT_EQ(status, 200);
      EXPECT_EQ(fs::file_size(img() / column(2, "photo").get<std::string>()), c.bytes);
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(reply["error"], kBadSize);
    }
  }
  // Two saves succeeded for the same product, yet one file remains: the 450000-byte photo replaced
  // the 500-byte one, and the refused sizes left nothing behind.
  EXPECT_EQ(photo_files().size(), 1u);
}

TEST_F(ProductPhotos, OnlyJpegBytesAreTaken) {
  std::string png = jpeg(1000);
  png.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(refusal(1, "data:image/png;base64," + base64(png)), "Şəkil oxunmadı");
  // The same PNG bytes under a JPEG label pass the URL match and the base64 decoding, then fail on
  // their leading bytes. At 1000 bytes the size is not the cause, although the message is shared.
  EXPECT_EQ(refusal(1, jpeg_url(png)), kBadSize);
  std::string almost = jpeg(1000);
  almost[2] = '\xFE';
  EXPECT_EQ(refusal(1, jpeg_url(almost)), kBadSize);
  EXPECT_TRUE(photo_files().empty());
  EXPECT_EQ(column(1, "photo"), "");
}

TEST_F(ProductPhotos, DataUrlMustMatchExactly) {
  std::string b64 = base64(jpeg(600));
  const std::string bad_urls[] = {
      "",
      "data:image/jpeg;base64,",
      "DATA:image/jpeg;base64," + b64,
      "data:image/JPEG;base64," + b64,
      "data:image/jpg;base64," + b64,
      "data:image/jpeg;charset=utf-8;base64," + b64,
      " data:image/jpeg;base64," + b64,
      "data:image/jpeg;base64," + b64 + " ",
      "data:image/jpeg;base64," + b64.substr(0, 76) + "\n" + b64.substr(76),
      "data:image/jpeg;base64," + b64.substr(0, 76) + "\r\n" + b64.substr(76),
      "data:image/jpeg;base64," + b64.substr(0, 40) + "-_" + b64.substr(42),  // URL-safe alphabet
      b64,
  };
  for (const std::string& url : bad_urls) EXPECT_EQ(refusal(1, url), "Şəkil oxunmadı") << url.substr(0, 40);
  for (const char* req : {R"({"a": "photo_save", "id": 1})", R"({"a": "photo_save", "id": 1, "data": 5})",
                          R"({"a": "photo_save", "id": 1, "data": ["data:image/jpeg;base64,AAAA"]})"}) {
    auto [status, reply] = call(req, owner());
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply["error"], "Şəkil oxunmadı") << req;
  }
}

TEST_F(ProductPhotos, Base64MustDecodeStrictly) {
  std::string b64 = base64(jpeg(600));  // 600 bytes: 800 characters, no padding
  ASSERT_EQ(b64.size(), 800u);
  // These payloads use just base64 letters and "=", so they pass the URL match and reach the
  // decoder, which answers with a message of its own. Cutting at 796 keeps 199 whole groups of
  // four and spoils the last one.
  const std::string bad[] = {
      b64.substr(0, 400) + "=" + b64.substr(401),  // "=" in the middle
      b64.substr(0, 799),                          // length not a multiple of four
      b64 + "====",
      b64.substr(0, 796) + "A===",
      b64.substr(0, 796) + "AB=C",
  };
  for (const std::string& payload : bad)
    EXPECT_EQ(refusal(1, "data:image/jpeg;base64," + payload), "Şəkil səhvdir") << payload.substr(780);
  EXPECT_TRUE(photo_files().empty());
}

TEST_F(ProductPhotos, ProductMustBeActiveAndIsCheckedFirst) {
  ok(R"({"a": "product_delete", "id": 2})");
  EXPECT_EQ(refusal(2, jpeg_url(jpeg(700))), "Mal tapılmadı");
  // The data is unusable as well, so getting the product message proves that the product is looked
  // up before the picture is read.
  EXPECT_EQ(refusal(2, "not a picture"), "Mal tapılmadı");
  EXPECT_EQ(refusal(77, jpeg_url(jpeg(700))), "Mal tapılmadı");
  auto [status, reply] = call(R"({"a": "photo_save", "data": "x"})", owner());
  EXPECT_EQ(reply["error"], "Mal tapılmadı");
  EXPECT_TRUE(photo_files().empty());
}

TEST_F(ProductPhotos, IdReadings) {
  auto [status, reply] = save("2", jpeg_url(jpeg(700)));
  EXPECT_EQ(status, 200);
  EXPECT_NE(column(2, "photo"), "");
  // A JSON number is cut to a whole one, 1.9 to 1, but the text "1.0" below is not readable as an
  // id and raises a failure.
  EXPECT_EQ(save(1.9, jpeg_url(jpeg(700))).first, 200);
  EXPECT_NE(column(1, "photo"), "");
  EXPECT_THROW(save("abc", jpeg_url(jpeg(700))), Failure);
  EXPECT_THROW(call({{"a", "photo_delete"}, {"id", "1.0"}}, owner()), Failure);
  EXPECT_EQ(photo_files().size(), 2u);
}

TEST_F(ProductPhotos, FailedWriteKeepsThePreviousPhoto) {
  ASSERT_EQ(save(1, jpeg_url(jpeg(800))).first, 200);
  std::string old_name = column(1, "photo").get<std::string>();
  // Point the photo folder below a plain file, so no file can be made there.
  fs::path blocker = fs::path(store().data_dir()) / "blocker";
  std::ofstream(blocker) << "x";
  std::string real_img = store().photo_dir();
  StoreInternals::photo_dir(store()) = (blocker / "img").string();
  try {
    save(1, jpeg_url(jpeg(900)));
    ADD_FAILURE() << "the save did not fail";
  } catch (const ApiError&) {
    ADD_FAILURE() << "a refusal instead of an unexpected failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(failure_type_name(e), "OSError");
  }
  // The real folder must be back before img() and photo_files() run, since both ask the store for
  // its current path.
  StoreInternals::photo_dir(store()) = real_img;
  EXPECT_EQ(column(1, "photo"), old_name);
  EXPECT_EQ(read_file(img() / old_name), jpeg(800));
  EXPECT_EQ(photo_files(), std::vector<std::string>{old_name});
}

TEST_F(ProductPhotos, AccessIsForTheOwner) {
  for (const char* action : {"photo_save", "photo_delete"}) {
    // A complete, valid save request, so the role or the lacking session is what gets it refused.
    Json req = {{"a", action}, {"id", 1}, {"data", jpeg_url(jpeg(700))}};
    auto [s1, r1] = call(req, cashier());
    EXPECT_EQ(s1, 403);
    EXPECT_EQ(r1["error"], "Bu bölmə yalnız sahib üçündür");
    auto [s2, r2] = call(req, Headers{});
    EXPECT_EQ(s2, 401);
  }
  EXPECT_TRUE(photo_files().empty());
}

TEST_F(ProductPhotos, DeleteRemovesTheFileAndClearsTheName) {
  ASSERT_EQ(save(1, jpeg_url(jpeg(800))).first, 200);
  std::string name = column(1, "photo").get<std::string>();
  set_time("2025-03-12 12:00:00");
  Json r = ok(R"({"a": "photo_delete", "id": 1})");
  EXPECT_EQ(r["products"][0]["ph"], "");
  EXPECT_FALSE(fs::exists(img() / name));
  EXPECT_EQ(column(1, "updated_at"), "2025-03-12 12:00:00");
  // No such product: ok and the unchanged list.
  Json before = ok(R"({"a": "photo_delete", "id": 1})")["products"];
  EXPECT_EQ(ok(R"({"a": "photo_delete", "id": 999})")["products"], before);
}

TEST_F(ProductPhotos, DeleteClearsTheNameOfARetiredProduct) {
  ASSERT_EQ(save(2, jpeg_url(jpeg(800))).first, 200);
  std::string name = column(2, "photo").get<std::string>();
  // Retired by direct SQL because product_delete would remove the file itself. Unlike photo_save,
  // photo_delete also works on an inactive product.
  store().q("UPDATE products SET active = 0 WHERE id = 2");  // retired, file still there
  ok(R"({"a": "photo_delete", "id": 2})");
  EXPECT_EQ(column(2, "photo"), "");
  EXPECT_FALSE(fs::exists(img() / name));
}

TEST_F(ProductPhotos, ProductDeleteRemovesTheFileButKeepsTheName) {
  ASSERT_EQ(save(1, jpeg_url(jpeg(800))).first, 200);
  std::string name = column(1, "photo").get<std::string>();
  ok(R"({"a": "product_delete", "id": 1})");
  EXPECT_FALSE(fs::exists(img() / name));
  // The retired row still names a file that is gone, so a filled photo column does not prove that
  // the file exists.
  EXPECT_EQ(column(1, "photo"), name);
}

}  // namespace
}  // namespace tovra::testing
