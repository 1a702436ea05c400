// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/accessible_names.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "resources/control_ids.h"

namespace tidewell {
namespace {

// What a control does in its group, for the one control that has neither a
// label beside it nor a caption of its own.
struct RoleName {
    int id;
    const char* role;
};
constexpr RoleName kRoleNames[] = {
    {IDC_NMEA_LIST, "Sentence"},
};

QString RoleOf(int id) {
    for (const RoleName& entry : kRoleNames) {
        if (entry.id == id) return QString::fromLatin1(entry.role);
    }
    return QString();
}

// A caption as it is spoken: no trailing colon or blanks, no mnemonic marker.
QString Spoken(QString caption) {
    caption.remove(QLatin1Char('&'));
    static const QRegularExpression trailing(QStringLiteral("[:\\s]+$"));
    return caption.remove(trailing);
}

// The group box whose frame holds the control's centre (controls lie on their
// group boxes as siblings, not as children).
const QGroupBox* GroupOf(const QWidget* control, const QList<QGroupBox*>& groups) {
    for (const QGroupBox* group : groups) {
        if (group->geometry().contains(control->geometry().center())) return group;
    }
    return nullptr;
}

// The label beside the control: on the same row, starting to its left, the
// nearest such one in the same group. Power-scale ends ("0", "100") sit above
// their track bars, so they never qualify.
QLabel* LabelBeside(const QWidget* control, const QList<QLabel*>& labels,
                    const QList<QGroupBox*>& groups) {
    const QRect place = control->geometry();
    QLabel* nearest = nullptr;
    for (QLabel* label : labels) {
        const QRect text = label->geometry();
        const bool sameRow = text.top() < place.bottom() && text.bottom() > place.top() &&
                             text.center().y() >= place.top();
        if (!sameRow || text.left() >= place.left()) continue;
        if (GroupOf(label, groups) != GroupOf(control, groups)) continue;
        if (nearest == nullptr || text.left() > nearest->geometry().left()) nearest = label;
    }
    return nearest;
}

}  // namespace

void SetAccessibleNames(QWidget* dialog, const QHash<int, QWidget*>& controls) {
    const QList<QGroupBox*> groups = dialog->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly);
    QList<QLabel*> labels;
    for (QLabel* label : dialog->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (!label->text().isEmpty()) labels.append(label);
    }

    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        QWidget* control = it.value();
        if (qobject_cast<QGroupBox*>(control) != nullptr) continue;
        const QGroupBox* group = GroupOf(control, groups);
        const QString groupName = group != nullptr ? Spoken(group->title()) : QString();

        QString role;
        if (qobject_cast<QPlainTextEdit*>(control) != nullptr) {
            // The output and status boxes are their group's whole content.
            control->setAccessibleName(groupName);
            continue;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(control)) {
            role = Spoken(button->text());
        } else if (QLabel* label = LabelBeside(control, labels, groups)) {
            label->setBuddy(control);
            role = Spoken(label->text());
        } else {
            role = RoleOf(it.key());
        }
        const QString name = groupName.isEmpty() ? role : groupName + QStringLiteral(", ") + role;
        control->setAccessibleName(name);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // On Linux the accessibility bridge names a combo box by its current
            // entry (its label comes through the buddy relation), so the full name
            // goes into its description too. An editable one's field is what takes
            // the focus, so it is named as well.
            combo->setAccessibleDescription(name);
            if (combo->lineEdit() != nullptr) combo->lineEdit()->setAccessibleName(name);
        }
    }
}

}  // namespace tidewell
