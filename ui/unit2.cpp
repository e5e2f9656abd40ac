#include "ui/unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(QWidget* parent) : QDialog(parent) {}

void TForm2::Button1Click(QObject* /*Sender*/) {}
