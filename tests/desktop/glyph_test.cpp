// Every character the window can show has a glyph in the fonts the window names: every
// text written in the window's sources, the letters of shop names and messages, and what
// the widgets of both screens show as built; no box ("tofu") in their place.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "desktop/style.h"
#include "tests/desktop/status_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// The string literals of one C++ source, escapes read; comments and character literals
// skipped. The window's sources hold no raw strings.
std::vector<std::string> literals_of(const std::string& src) {
  std::vector<std::string> out;
  for (size_t i = 0; i < src.size(); ++i) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (src[i] == '\'') {
      for (++i; i < src.size() && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
    } else if (src[i] == '"') {
      std::string lit;
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] != '\\') {
          lit += src[i];
          continue;
        }
        const char e = src[++i];
        lit += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      out.push_back(lit);
    }
  }
  return out;
}

TEST(Literals, AreReadWithTheirEscapesAndWithoutComments) {
  EXPECT_EQ(literals_of("f(\"a\\\"b\", 'x', '\"'); // \"no\"\n/* \"no\" */ g(\"c\\nd\");"),
            (std::vector<std::string>{"a\"b", "c\nd"}));
}

// The faces of a font's family list, each as the font database resolves it.
struct Faces {
  std::vector<std::pair<QString, QRawFont>> faces;
  explicit Faces(const QFont& font) {
    for (const QString& family : font.families()) {
      QFont one(family);
      EXPECT_EQ(QFontInfo(one).family(), family) << family.toStdString() << " is not installed";
      faces.emplace_back(family, QRawFont::fromFont(one));
    }
  }
  // The characters of `text` that no face has, as "U+XXXX".
  std::vector<std::string> missing(const QString& text) const {
    std::vector<std::string> out;
    for (char32_t c : text.toUcs4()) {
      if (c < 0x20) continue;  // line breaks and tabs are layout, not glyphs
      bool found = false;
      for (const auto& [family, raw] : faces)
        if (raw.isValid() && raw.supportsCharacter(c)) {
          found = true;
          break;
        }
      if (!found) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        out.push_back(code);
      }
    }
    return out;
  }
};

void expect_drawable(const Faces& faces, const QString& text, const std::string& where) {
  auto gone = faces.missing(text);
  EXPECT_TRUE(gone.empty()) << where << ": \"" << text.toStdString() << "\" lacks "
                            << ::testing::PrintToString(gone);
}

// Every text a widget inside `root` shows, with the font it is drawn in.
std::vector<std::pair<QString, QFont>> shown_texts(QWidget* root) {
  std::vector<std::pair<QString, QFont>> out;
  for (QLabel* l : root->findChildren<QLabel*>()) out.emplace_back(l->text(), l->font());
  for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) out.emplace_back(b->text(), b->font());
  for (QLineEdit* e : root->findChildren<QLineEdit*>()) out.emplace_back(e->placeholderText(), e->font());
  for (QComboBox* m : root->findChildren<QComboBox*>()) {
    out.emplace_back(m->placeholderText(), m->font());
    for (int i = 0; i < m->count(); ++i) out.emplace_back(m->itemText(i), m->font());
  }
  out.emplace_back(root->window()->windowTitle(), root->window()->font());
  return out;
}

TEST(WindowFonts, TheNamedFamiliesAreTheOnesEveryFontOfTheWindowUses) {
  const QStringList families = desktop::window_font_families();
  ASSERT_GE(families.size(), 2);
  EXPECT_EQ(desktop::make_font(12).families(), families);
  EXPECT_EQ(desktop::make_font(24, true).families(), families);
  EXPECT_EQ(QApplication::font().families(), families) << "message boxes and dialogs";
  Faces faces(QApplication::font());
  for (const auto& [family, raw] : faces.faces) EXPECT_TRUE(raw.isValid()) << family.toStdString();
}

TEST(WindowFonts, EveryTextOfTheWindowsSourcesHasItsGlyphs) {
  const Faces faces(desktop::make_font(13));
  size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(TOVRA_SOURCE_DIR) / "desktop")) {
    std::ifstream f(entry.path());
    std::stringstream ss;
    ss << f.rdbuf();
    for (const std::string& lit : literals_of(ss.str())) {
      expect_drawable(faces, QString::fromStdString(lit), entry.path().filename().string());
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u) << "the sources were read";
  // Shop names, staff names and the Store's messages are Azerbaijani; the build's texts.
  expect_drawable(faces, "ƏəĞğİıÖöŞşÜüÇç ABCÇDEƏFGĞHXIİJKQLMNOÖPRSŞTUÜVYZ", "the alphabet");
  expect_drawable(faces, QString(desktop::TITLE) + " " + VERSION + " " + SITE_WEB, "the build's settings");
}

// The same for what the screens show as built, in each widget's own font.
class ShownGlyphs : public StatusTest {
 protected:
  void expect_all_drawable(QWidget* root) {
    for (const auto& [text, font] : shown_texts(root)) {
      EXPECT_EQ(font.families(), desktop::window_font_families()) << text.toStdString();
      expect_drawable(Faces(font), text, "shown");
    }
  }
};

TEST_F(ShownGlyphs, SetUpScreen) {
  desktop::App& a = open(with_spooler());
  expect_all_drawable(&a);
}

TEST_F(ShownGlyphs, StatusScreenWithAndWithoutAddressesAndLinked) {
  status_screen(false);
  expect_all_drawable(app.get());  // the waiting text, not linked

  addresses = {"http://192.168.1.20:8790/", "http://10.0.0.7:8790/"};
  status_screen(true);
  app->store.set_meta("site_token", "tok");
  app->store.set_meta("last_push", "2025-03-09 10:00:00");
  app->store.set_meta("last_pull", "2025-03-10 08:00:00");
  app->store.set_meta("last_backup", "2025-03-10 08:00:00");
  screen().refresh();
  expect_all_drawable(app.get());
}

}  // namespace
}  // namespace tovra::testing
