// FormFixture: the main window form built on a bare QMainWindow, with the images available.
#pragma once

#include "GUI.h"
#include "QStringPrinter.h"
#include "ui_MainWindow.h"

#include <QMainWindow>
#include <gtest/gtest.h>

class FormFixture : public ::testing::Test
{
protected:
    FormFixture()
    {
        GUI::initResources();
        ui.setupUi(&window);
    }

    QMainWindow window;
    Ui::MainWindow ui;
};
