// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader hears: the console window walked through QAccessible,
// on Qt's offscreen platform.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QSet>
#include <QtTest>
#include <memory>

#include "console/dialog/window_builder.h"

using namespace tidewell;

namespace {

struct Expected {
    int id;
    const char* name;
    QAccessible::Role role;
};

// Every tab stop in tab order, with the name and role it is announced with.
const Expected kTabStops[] = {
    {1001, "System Controls, Recording On", QAccessible::CheckBox},
    {1002, "System Controls, Send Current Time", QAccessible::Button},
    {1005, "Port", QAccessible::EditableText},
    {1006, "High Frequency Sidescan, Sonar On", QAccessible::CheckBox},
    {1008, "High Frequency Sidescan, Range", QAccessible::EditableText},
    {1009, "High Frequency Sidescan, Power", QAccessible::Slider},
    {1010, "High Frequency Sidescan, Trigger", QAccessible::ComboBox},
    {1012, "High Frequency Sidescan, Coupling", QAccessible::ComboBox},
    {1013, "Low Frequency Sidescan, Sonar On", QAccessible::CheckBox},
    {1011, "Low Frequency Sidescan, Range", QAccessible::EditableText},
    {1014, "Low Frequency Sidescan, Trigger", QAccessible::ComboBox},
    {1015, "Low Frequency Sidescan, Power", QAccessible::Slider},
    {1016, "Low Frequency Sidescan, Coupling", QAccessible::ComboBox},
    {1022, "Sub-Bottom, Sonar On", QAccessible::CheckBox},
    {1023, "Sub-Bottom, Range", QAccessible::EditableText},
    {1024, "Sub-Bottom, Trigger", QAccessible::ComboBox},
    {1025, "Sub-Bottom, Power", QAccessible::Slider},
    {1026, "Sub-Bottom, Coupling", QAccessible::ComboBox},
    {1017, "Message Output", QAccessible::EditableText},
    {1019, "Connection Status", QAccessible::EditableText},
    {1032, "Sonar Status", QAccessible::EditableText},
    {1030, "Sonar IP Address", QAccessible::EditableText},
    {1003, "High Frequency Sidescan, Reset", QAccessible::Button},
    {1004, "System Controls, Reset Veskar.exe", QAccessible::Button},
    {1018, "Low Frequency Sidescan, Reset", QAccessible::Button},
    {1020, "Sub-Bottom, Reset", QAccessible::Button},
    {1027, "NMEA Sample Message, Send", QAccessible::Button},
    {1028, "NMEA Sample Message, Sentence", QAccessible::ComboBox},
};

// The ID of the control that holds `object` (an editable combo box's field
// belongs to its combo box), or -1.
int IdOf(const QObject* object) {
    for (; object != nullptr; object = object->parent()) {
        bool isNumber = false;
        const int id = object->objectName().toInt(&isNumber);
        if (isNumber) return id;
    }
    return -1;
}

// What a screen reader announces a control by. On Linux a combo box's name is
// its current entry, so its full name is its description.
QString Heard(QAccessibleInterface* node) {
    return node->text(node->role() == QAccessible::ComboBox ? QAccessible::Description
                                                            : QAccessible::Name);
}

// Every interface below `node` that the keyboard can reach.
void CollectFocusable(QAccessibleInterface* node, QList<QAccessibleInterface*>& found) {
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child == nullptr) continue;
        const QAccessible::State state = child->state();
        // A list's entries have no object of their own; they belong to their combo box.
        if (state.focusable && !state.invisible && child->object() != nullptr) found.append(child);
        CollectFocusable(child, found);
    }
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void everyFocusableControlHasItsNameAndRole();
    void namesFollowTheTabOrder();
    void labelsBesideControlsAreTheirBuddies();

  private:
    std::unique_ptr<QDialog> dialog_;
    QHash<int, QWidget*> controls_;
};

void AccessibilityTest::init() {
    dialog_ = std::make_unique<QDialog>();
    controls_ = BuildConsoleWindow(dialog_.get());
    // Lists with entries, as the console fills them: alike, so that an entry
    // can never stand in for a name.
    for (QComboBox* combo : dialog_->findChildren<QComboBox*>()) {
        combo->addItems({QStringLiteral("Internal"), QStringLiteral("External")});
    }
    dialog_->show();
    dialog_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog_.get(), 5000));
}

void AccessibilityTest::cleanup() {
    controls_.clear();
    dialog_.reset();
}

void AccessibilityTest::everyFocusableControlHasItsNameAndRole() {
    QList<QAccessibleInterface*> focusable;
    CollectFocusable(QAccessible::queryAccessibleInterface(dialog_.get()), focusable);

    QHash<int, const Expected*> expected;
    for (const Expected& stop : kTabStops) expected.insert(stop.id, &stop);
    QSet<QString> names;
    QSet<int> seen;
    for (QAccessibleInterface* node : focusable) {
        const int id = IdOf(node->object());
        const QString name = Heard(node);
        QVERIFY2(expected.contains(id),
                 qPrintable(QString("unexpected focusable %1 \"%2\"")
                                .arg(node->object()->metaObject()->className(), name)));
        if (node->object() != controls_.value(id)) {
            // A part of a control (an editable combo box's field) speaks for it.
            QCOMPARE(name, QString::fromUtf8(expected[id]->name));
            continue;
        }
        QCOMPARE(name, QString::fromUtf8(expected[id]->name));
        QCOMPARE(node->role(), expected[id]->role);
        QVERIFY2(!names.contains(name), qPrintable(name));
        names.insert(name);
        seen.insert(id);
    }
    QCOMPARE(seen.size(), qsizetype(std::size(kTabStops)));
}

void AccessibilityTest::namesFollowTheTabOrder() {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(dialog_.get());
    controls_.value(kTabStops[0].id)->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE_WITH_TIMEOUT(IdOf(QApplication::focusWidget()), kTabStops[0].id, 5000);

    QStringList heard;
    QStringList expected;
    for (const Expected& stop : kTabStops) {
        expected << QString::fromUtf8(stop.name);
        QAccessibleInterface* focused = window->focusChild();
        QVERIFY(focused != nullptr);
        heard << Heard(focused);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(heard, expected);
}

void AccessibilityTest::labelsBesideControlsAreTheirBuddies() {
    // label text -> the controls it names, group by group
    QMultiHash<QString, int> buddies;
    for (QLabel* label : dialog_->findChildren<QLabel*>()) {
        if (label->buddy() != nullptr) buddies.insert(label->text(), IdOf(label->buddy()));
    }
    const QList<std::pair<const char*, QList<int>>> expected = {
        {"Sonar IP Address: ", {1030}},   {"Port:", {1005}},
        {"Range:", {1008, 1011, 1023}},   {"Power:", {1009, 1015, 1025}},
        {"Trigger:", {1010, 1014, 1024}}, {"Coupling:", {1012, 1016, 1026}},
    };
    qsizetype total = 0;
    for (const auto& [text, ids] : expected) {
        QList<int> found = buddies.values(QString::fromUtf8(text));
        std::sort(found.begin(), found.end());
        QList<int> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(found, sorted);
        total += ids.size();
    }
    // The power-scale ends and every other label stay unattached.
    QCOMPARE(buddies.size(), total);
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
