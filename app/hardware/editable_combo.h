#pragma once

#include <QComboBox>
#include <QLineEdit>

namespace kivo {

// Makes `combo` editable with a line edit of its own. The same as setEditable(true), without
// making the list's popup at once (setEditable builds it to set up its scrolling, which an
// editable list's popup does not use); the popup is made when it first opens.
inline void make_editable(QComboBox* combo)
{
    combo->setLineEdit(new QLineEdit(combo));
}

} // namespace kivo
