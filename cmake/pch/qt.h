// The Qt headers most windows and controls include, precompiled for the libraries of the
// windows and their tests.
#pragma once
#include "cmake/pch/std.h"
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
