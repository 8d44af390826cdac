#pragma once

// A widget's part as a user finds it on screen: by its type and object name.

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

namespace kivo::test {

// The child of `parent` of type T named `name`; a test fails when it is missing.
template <typename T> T* child_named(const QObject* parent, const char* name)
{
    T* child = parent ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(child, nullptr) << name;
    return child;
}

} // namespace kivo::test
