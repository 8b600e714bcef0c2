// The window's screens on Windows (offscreen under Wine, with Debian's fonts in place of
// the PC's): every character they show has a glyph in the window's fonts, and the
// autostart switch writes and clears the Run value as Windows' own reg tool reads it.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "desktop/app.h"
#include "desktop/style.h"
#include "tests/seed/seed.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

// Every text a person reads in `w`: labels, buttons, check boxes, field hints.
QString shown_texts(QWidget* w) {
  QString all;
  for (QLabel* l : w->findChildren<QLabel*>()) all += l->text();
  for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) all += b->text();
  for (QLineEdit* e : w->findChildren<QLineEdit*>()) all += e->placeholderText();
  return all;
}

class WindowsScreens : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // The PC's fonts are not under Wine: Debian's stand in for them, from the font
    // folder the tests run with.
    QFont::insertSubstitution("Segoe UI", "Noto Sans");
    QFont::insertSubstitution("Segoe UI Emoji", "Noto Color Emoji");
    QFont::insertSubstitution("Segoe UI Symbol", "DejaVu Sans");
  }
  void TearDown() override {
    app.reset();
    SandboxTest::TearDown();
  }
  desktop::App& setup_screen() {
    app = std::make_unique<desktop::App>(false);
    return *app;
  }
  desktop::App& status_screen() {
    setup_screen();
    seed::seed_shop(app->store, ShopSeed{});
    app->show_main();
    return *app;
  }
  std::unique_ptr<desktop::App> app;
};

// The toolkit's built-in settings give the Windows platform Qt's FreeType engine: the
// native one reads uninitialised font metrics in its fallback (see docs/windows.md).
TEST_F(WindowsScreens, TheWindowsPlatformDrawsWithTheFreeTypeEngine) {
  EXPECT_EQ(QLibraryInfo::platformPluginArguments("Windows"), QStringList{"fontengine=freetype"});
}

TEST_F(WindowsScreens, TheWindowsFontsAreTheApplicationsFont) {
  QStringList want = desktop::window_font_families();
  EXPECT_EQ(QApplication::font().families(), want);
  EXPECT_EQ(want.value(0), "Segoe UI");
}

TEST_F(WindowsScreens, EveryCharacterOfBothScreensHasAGlyph) {
  QString texts = shown_texts(&setup_screen());
  texts += shown_texts(&status_screen());
  ASSERT_TRUE(texts.contains(QString::fromUtf8("₼"))) << "the takings are not on the screen";
  ASSERT_TRUE(texts.contains(QString::fromUtf8("🖥"))) << "the till button is not on the screen";
  QFontMetrics metrics(QApplication::font());
  std::set<char32_t> missing;
  for (char32_t c : texts.toUcs4())
    if (c > 0x20 && c != 0xfe0f && !metrics.inFontUcs4(c)) missing.insert(c);
  std::string list;
  for (char32_t c : missing) list += QString::fromUcs4(&c, 1).toStdString() + " ";
  EXPECT_TRUE(missing.empty()) << "no glyph for: " << list;
}

// Wine's reg tool on the Run value: its output, empty when the value is missing.
std::string reg_query_run_value() {
  FILE* p = _popen("reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v VelmoraTovra 2>nul", "r");
  if (!p) return "reg could not be started";
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = _pclose(p);
  return rc == 0 ? out : std::string();
}

TEST_F(WindowsScreens, AutostartSwitchWritesTheRunValueAndClearsIt) {
  desktop::App& a = status_screen();
  auto* autostart = a.findChild<QCheckBox*>("autostart");
  ASSERT_TRUE(autostart);
  autostart->setChecked(false);
  ASSERT_EQ(reg_query_run_value(), "");
  autostart->click();
  const std::string value = reg_query_run_value();
  EXPECT_NE(value.find("VelmoraTovra"), std::string::npos) << value;
  EXPECT_NE(value.find("REG_SZ"), std::string::npos) << value;
  EXPECT_NE(value.find(".exe\" --gizli"), std::string::npos) << value;
  autostart->click();
  EXPECT_EQ(reg_query_run_value(), "");
}

}  // namespace
}  // namespace tovra::testing
