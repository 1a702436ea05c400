// SPDX-License-Identifier: GPL-3.0-or-later
// An editable list's field that does not scroll: typing stops at its visible width.
#include "console/widgets/field_width_validator.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>
#include <memory>

#include "built_window.h"

namespace tidewell::test {

class FieldWidthValidatorTest : public QObject {
    Q_OBJECT

  private slots:
    void init() { window_ = std::make_unique<BuiltWindow>(); }
    void cleanup() { window_.reset(); }

    void fieldThatDoesNotScrollStopsAtItsWidth();

  private:
    std::unique_ptr<BuiltWindow> window_;
};

void FieldWidthValidatorTest::fieldThatDoesNotScrollStopsAtItsWidth() {
    QVERIFY(window_->ShowAndActivate());
    auto* coupling = window_->Control<QComboBox>(1016);
    QLineEdit* field = coupling->lineEdit();
    field->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 5000);
    const QString typed(60, QChar('W'));
    QTest::keyClicks(field, typed);
    const int width = QFontMetrics(field->font()).horizontalAdvance(field->text());
    QVERIFY(!field->text().isEmpty());
    QVERIFY(field->text().size() < typed.size());
    QVERIFY(width <= FieldWidthValidator::VisibleTextWidth(*field));
    // A full field can still be shortened.
    const int full = field->text().size();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->text().size(), full - 1);

    // The wide NMEA field takes a whole sentence.
    QLineEdit* nmea = window_->Control<QComboBox>(1028)->lineEdit();
    nmea->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(nmea->hasFocus(), 5000);
    QTest::keyClicks(nmea, "$GPGLL,4916.45,N,12311.12,W");
    QCOMPARE(nmea->text(), QString("$GPGLL,4916.45,N,12311.12,W"));
}

}  // namespace tidewell::test

QTEST_MAIN(tidewell::test::FieldWidthValidatorTest)
#include "field_width_validator_test.moc"
