#pragma once
// The file selection dialog.

#include <QDialog>

class QObject;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // "Готово": the analysis run over the ticked files; ends by closing the dialog.
    void Button1Click(QObject* Sender);
};

extern TForm2* Form2;
