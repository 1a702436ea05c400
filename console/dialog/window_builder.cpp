// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/dialog/window_builder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <cmath>

#include "console/dialog/accessible_names.h"
#include "console/widgets/field_width_validator.h"
#include "console/widgets/return_edit.h"
#include "console/widgets/track_bar.h"
#include "resources/icon_resource.h"

namespace tidewell {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kAlphabetLength = 52;
constexpr int kIconPixels = 32;   // the window system's icon size; an icon control takes it
constexpr int kEditTabStop = 32;  // dialog units between an edit box's tab stops
constexpr int kPowerSteps = 10;
constexpr int kPowerPageStep = kPowerSteps / 5;  // a track bar pages by a fifth of its range

// A flat push button keeps a one-pixel frame, so it still reads as a button
// (the toolkit's own flat buttons have none until hovered).
constexpr char kFlatButtonStyle[] =
    "QPushButton { border: 1px solid palette(shadow); background-color: palette(button);"
    " padding: 0px 4px; }"
    "QPushButton:focus { border-color: palette(highlight); }"
    "QPushButton:pressed { background-color: palette(mid); }"
    "QPushButton:disabled { border-color: palette(mid); }";

// Scales like the window system's multiply-then-divide: rounded to nearest.
int Scale(int units, int base, int divisor) {
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

bool Has(const ControlTemplate& row, unsigned style) {
    return (row.styles & style) != 0;
}

QLabel* MakeLabel(const ControlTemplate& row, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(row.caption), parent);
    // Captions are text, never markup; no label has a partner to give a mnemonic to.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* MakeIcon(QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(ProgramIcon().pixmap(kIconPixels, kIconPixels));
    return icon;
}

QPushButton* MakePushButton(const ControlTemplate& row, QWidget* parent) {
    auto* button = new QPushButton(QString::fromUtf8(row.caption), parent);
    if (Has(row, kFlat)) {
        button->setFlat(true);
        button->setStyleSheet(QLatin1String(kFlatButtonStyle));
    }
    // Enter on a focused push button presses it.
    button->setAutoDefault(true);
    button->setDefault(Has(row, kDefault));
    return button;
}

CReturnEdit* MakeReturnEdit(const ControlTemplate& row, QWidget* parent) {
    auto* edit = new CReturnEdit(parent);
    edit->setText(QString::fromUtf8(row.caption));
    edit->SetKeepSelection(Has(row, kKeepSelection));
    return edit;
}

QPlainTextEdit* MakeTextBox(const ControlTemplate& row, QWidget* parent, const QFont& font) {
    auto* box = new QPlainTextEdit(QString::fromUtf8(row.caption), parent);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The status texts line their columns up with tabs at the edit box's stops.
    box->setTabStopDistance(DialogUnitsToPixels(QRect(0, 0, kEditTabStop, 0), font).width());
    box->setReadOnly(Has(row, kReadOnly));
    box->setTabChangesFocus(true);
    box->setFocusPolicy(Qt::StrongFocus);
    box->setVerticalScrollBarPolicy(Has(row, kVScroll) ? Qt::ScrollBarAlwaysOn
                                                       : Qt::ScrollBarAlwaysOff);
    box->setHorizontalScrollBarPolicy(Has(row, kHScroll) ? Qt::ScrollBarAlwaysOn
                                                         : Qt::ScrollBarAlwaysOff);
    if (Has(row, kNoBorder)) box->setFrameShape(QFrame::NoFrame);
    if (Has(row, kReadOnly)) {
        // Read-only boxes are drawn on the dialog's own background, and the
        // keyboard can still select and copy their text.
        box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        box->setPalette(palette);
    }
    return box;
}

// Keeps a list's choice to what the operator chose with the list itself:
// - only the left button chooses an entry of the dropped list (the popup would
//   take any button's release as a choice);
// - a field left with typed text that is not the chosen entry shows the chosen
//   entry again, so what the window shows is what the next send carries. The
//   list's own drop-down taking the focus is not leaving the field.
class ListChoiceGuard : public QObject {
  public:
    explicit ListChoiceGuard(QComboBox* combo) : QObject(combo), combo_(combo) {
        combo->installEventFilter(this);
        // Installed after the popup's own filter, so it sees the clicks first.
        combo->view()->viewport()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return watched != combo_ &&
                       static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton;
            case QEvent::FocusOut:
                if (watched == combo_ && combo_->isEditable() &&
                    static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                    ShowChosenEntry();
                }
                return false;
            default:
                return false;
        }
    }

  private:
    void ShowChosenEntry() {
        const QString chosen = combo_->itemText(combo_->currentIndex());
        if (combo_->lineEdit()->text() != chosen) combo_->setEditText(chosen);
    }

    QComboBox* combo_;
};

QComboBox* MakeComboBox(const ControlTemplate& row, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    new ListChoiceGuard(combo);
    if (row.kind == ControlKind::DropDownCombo) {
        combo->setEditable(true);
        // Typed text stays text: it never becomes an entry, is never completed to
        // one and never picks one when the field is left or gets Enter, so the list
        // keeps the entry chosen last (and shows it again once the field is left).
        // Only a choice made in the list (mouse, arrow keys) selects, and that is
        // `activated`. The combo box's own match of the
        // field against its entries on editing-finished has no public switch; its
        // connection is cut (the console tests type into every such list).
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        QObject::disconnect(combo->lineEdit(), SIGNAL(editingFinished()), combo,
                            SLOT(_q_editingFinished()));
        if (!Has(row, kAutoHScroll)) {
            combo->lineEdit()->setValidator(new FieldWidthValidator(combo->lineEdit()));
        }
    }
    return combo;
}

QSlider* MakeTrackBar(QWidget* parent) {
    auto* slider = new TrackBar(parent);
    slider->setRange(0, kPowerSteps);
    slider->setSingleStep(1);
    slider->setPageStep(kPowerPageStep);
    slider->setTickInterval(1);
    slider->setTickPosition(QSlider::TicksBothSides);
    slider->setFocusPolicy(Qt::StrongFocus);
    return slider;
}

QWidget* MakeControl(const ControlTemplate& row, QWidget* parent, const QFont& font) {
    switch (row.kind) {
        case ControlKind::Label:
            return MakeLabel(row, parent);
        case ControlKind::GroupBox:
            return new QGroupBox(QString::fromUtf8(row.caption), parent);
        case ControlKind::Icon:
            return MakeIcon(parent);
        case ControlKind::CheckBox:
            return new QCheckBox(QString::fromUtf8(row.caption), parent);
        case ControlKind::PushButton:
            return MakePushButton(row, parent);
        case ControlKind::ReturnEdit:
            return MakeReturnEdit(row, parent);
        case ControlKind::TextBox:
            return MakeTextBox(row, parent, font);
        case ControlKind::DropDownList:
        case ControlKind::DropDownCombo:
            return MakeComboBox(row, parent);
        case ControlKind::TrackBar:
            return MakeTrackBar(parent);
    }
    return nullptr;
}

QRect PlacementOf(const ControlTemplate& row, const QWidget& control, const QFont& font) {
    QRect place = DialogUnitsToPixels(QRect(row.x, row.y, row.width, row.height), font);
    if (row.kind == ControlKind::DropDownList || row.kind == ControlKind::DropDownCombo) {
        // A combo box's template height includes its dropped list; the closed box
        // is as tall as its field.
        place.setHeight(control.sizeHint().height());
    } else if (row.kind == ControlKind::Icon) {
        place.setSize(QSize(kIconPixels, kIconPixels));
    }
    return place;
}

QWidget* AddControl(const ControlTemplate& row, QWidget* dialog, const QFont& font,
                    QHash<int, QWidget*>& controls) {
    QWidget* control = MakeControl(row, dialog, font);
    control->setGeometry(PlacementOf(row, *control, font));
    if (row.id != kNoId) {
        control->setObjectName(QString::number(row.id));
        controls.insert(row.id, control);
    }
    if (!IsTabStop(row.kind)) control->setFocusPolicy(Qt::NoFocus);
    return control;
}

}  // namespace

QFont TemplateFont() {
    // The template's points are the desktop font's at its own size: an
    // application font set larger than the desktop's enlarges the template font
    // alike, and with it every dialog unit, so the window grows as a whole.
    const QFont desktop = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont application = QApplication::font();
    QString family = application.family();
    if (family.isEmpty()) family = QStringLiteral("Sans Serif");
    QFont font(family);
    const double points = ConsoleTemplate().pointSize;
    font.setPointSizeF(desktop.pointSizeF() > 0 && application.pointSizeF() > 0
                           ? points * application.pointSizeF() / desktop.pointSizeF()
                           : points);
    return font;
}

QRect DialogUnitsToPixels(const QRect& dialogUnits, const QFont& font) {
    const QFontMetrics metrics(font);
    const int baseX =
        Scale(metrics.horizontalAdvance(QLatin1String(kAlphabet)), 1, kAlphabetLength);
    const int baseY = metrics.height();
    return QRect(Scale(dialogUnits.x(), baseX, 4), Scale(dialogUnits.y(), baseY, 8),
                 Scale(dialogUnits.width(), baseX, 4), Scale(dialogUnits.height(), baseY, 8));
}

QHash<int, QWidget*> BuildFromTemplate(QWidget* dialog, const DialogTemplate& dialogTemplate) {
    const QFont font = TemplateFont();
    dialog->setFont(font);
    dialog->setWindowTitle(QString::fromUtf8(dialogTemplate.caption));
    dialog->resize(
        DialogUnitsToPixels(QRect(0, 0, dialogTemplate.width, dialogTemplate.height), font).size());

    QHash<int, QWidget*> controls;
    // Group boxes go first and to the bottom, so that the controls lying on
    // them (their siblings, not their children) stay visible and clickable.
    for (const ControlTemplate& row : dialogTemplate.controls) {
        if (row.kind == ControlKind::GroupBox) AddControl(row, dialog, font, controls)->lower();
    }
    QWidget* previousStop = nullptr;
    for (const ControlTemplate& row : dialogTemplate.controls) {
        if (row.kind == ControlKind::GroupBox) continue;
        QWidget* control = AddControl(row, dialog, font, controls);
        if (!IsTabStop(row.kind)) continue;
        if (previousStop != nullptr) QWidget::setTabOrder(previousStop, control);
        previousStop = control;
    }
    return controls;
}

QHash<int, QWidget*> BuildConsoleWindow(QWidget* dialog) {
    // A main window of its own: taskbar entry, resizable, minimize and maximize boxes.
    dialog->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    dialog->setWindowIcon(ProgramIcon());
    QHash<int, QWidget*> controls = BuildFromTemplate(dialog, ConsoleTemplate());
    SetAccessibleNames(dialog, controls);
    return controls;
}

}  // namespace tidewell
