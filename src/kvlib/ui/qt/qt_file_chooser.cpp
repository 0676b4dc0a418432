// The file chooser of a dialog: Qt's own (not the desktop's) file dialog, so it
// looks and behaves the same on every desktop and under test.
#include <QFileDialog>

#include "kvlib/ui/qt/qt_dialog.h"

namespace kvui::qt {

std::string QtDialog::chooseOpenFile(std::string_view title) {
  const QString path = QFileDialog::getOpenFileName(
      this, QString::fromUtf8(title.data(), qsizetype(title.size())), QString(), QString(), nullptr,
      QFileDialog::DontUseNativeDialog);
  return path.toStdString();
}

}  // namespace kvui::qt
