// The file chooser of a dialog: Qt's own (not the desktop's) file dialog, so it
// looks and behaves the same on every desktop and under test.
#include <QFileDialog>
#include <QFileInfo>

#include "kvlib/ui/qt/qt_dialog.h"

namespace kvui::qt {

std::string QtDialog::chooseOpenFile(std::string_view title) {
  const QString path = QFileDialog::getOpenFileName(this, QString::fromUtf8(title.data(), qsizetype(title.size())),
                                                    QString(), QString(), nullptr, QFileDialog::DontUseNativeDialog);
  return path.toStdString();
}

std::string QtDialog::chooseSaveFile(std::string_view title, std::string_view suffix) {
  const QString ext = QString::fromUtf8(suffix.data(), qsizetype(suffix.size()));
  QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8(title.data(), qsizetype(title.size())), QString(),
                                              "*" + ext, nullptr, QFileDialog::DontUseNativeDialog);
  if (!path.isEmpty() && !ext.isEmpty() && !QFileInfo(path).fileName().contains('.')) path += ext;
  return path.toStdString();
}

}  // namespace kvui::qt
