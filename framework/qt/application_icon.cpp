/*
 * Builds one icon from several PNG images held in memory and sets it application-wide; if none
 * decodes, the icon set is empty.
 */
#include "framework/qt/application_icon.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

namespace qor::fw::qt {

void set_application_icon(const std::vector<std::span<const std::uint8_t>>& png_files) {
  QIcon icon;
  for (const auto file : png_files) {
    QPixmap size;
    if (size.loadFromData(file.data(), static_cast<uint>(file.size()), "PNG")) icon.addPixmap(size);
  }
  QGuiApplication::setWindowIcon(icon);
}

}  // namespace qor::fw::qt
