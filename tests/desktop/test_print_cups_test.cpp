// The test print end to end: "Sınaq" pressed on the status screen, the job through a
// private CUPS scheduler to a receipt printer listening on loopback.
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <gtest/gtest.h>

#include "platform/spooler_cups.h"
#include "store/constants.h"
#include "tests/desktop/status_fixture.h"
#include "tests/printing/cupsd_sandbox.h"
#include "tests/printing/receipt_printer.h"

namespace tovra::testing {
namespace {

class TestPrintCupsTest : public WithCupsd<StatusTest> {};

TEST_F(TestPrintCupsTest, SinaqPrintsTheTestReceiptOnTheChosenPrinter) {
  ReceiptPrinter kassa, kitchen;
  cupsd->add_raw_queue("Kassa", kassa.device_uri());
  cupsd->add_raw_queue("Mətbəx", kitchen.device_uri());
  cupsd->set_default("Kassa");
  StoreDeps deps;
  deps.spooler = platform::make_cups_spooler({});
  desktop::App& a = status_screen(true, deps);
  ASSERT_EQ(screen().printer_entry(), "Kassa") << "the CUPS default";
  ASSERT_EQ(part<QComboBox>("printer_menu")->count(), 2);
  emit part<QComboBox>("printer_menu")->activated(part<QComboBox>("printer_menu")->findText("Mətbəx"));

  BoxAnswerer boxes(QMessageBox::Ok);
  auto sinaq = with_text<QPushButton>(a.body, "Sınaq");
  ASSERT_EQ(sinaq.size(), 1u);
  sinaq[0]->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text.toStdString(), "✓ Sınaq çeki printerə göndərildi.") << cupsd->error_log();

  auto jobs = kitchen.jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cupsd->error_log();
  const std::string receipt = Store::test_receipt(576, PRODUCT_TITLE);
  EXPECT_EQ(jobs[0].size(), 15721u);
  EXPECT_TRUE(jobs[0] == receipt) << "the printer receives exactly the receipt's bytes";
  EXPECT_TRUE(kassa.jobs(0, std::chrono::milliseconds(0)).empty());
  EXPECT_EQ(cupsd->active_jobs(), 0);
}

}  // namespace
}  // namespace tovra::testing
