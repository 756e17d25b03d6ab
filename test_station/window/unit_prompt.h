// The unit prompt of the Qt window (--ask-unit): the box the form's
// description lays out (form::unit_prompt), asking for the unit's serial
// before a START. A scanner types the serial and ends it with Enter; nothing
// it types is lost, since the box takes the keys from the moment it opens.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pelko_tstr_m {

class UnitPrompt : public QDialog {
    Q_OBJECT
public:
    // `records_file`: where the STARTs' records go, shown in the note.
    UnitPrompt(const QString& records_file, QWidget* parent);

    QLineEdit* unit_edit;
    QLabel* note_label;
    QPushButton* ok_button;
    QPushButton* cancel_button;

    // The answer once the box was accepted; empty otherwise.
    const std::string& unit() const { return unit_; }

    // OK and Enter: an empty answer closes the box as Cancel does; one that
    // is no valid serial stays, its reason in the note and its text selected
    // so that the next scan replaces it.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString records_note_;
    std::string unit_;
};

}  // namespace pelko_tstr_m
