// GUI: the shared icon set of the control panel, loaded from the program's resources and lent by reference.
#pragma once

#include <QIcon>
#include <memory>

struct GUI
{
    std::shared_ptr<QIcon> app;
    std::shared_ptr<QIcon> state_card;
    std::shared_ptr<QIcon> state_gray;
    std::shared_ptr<QIcon> ok;
    std::shared_ptr<QIcon> warning;
    std::shared_ptr<QIcon> error;
    std::shared_ptr<QIcon> transport_cloud;
    std::shared_ptr<QIcon> transport_server;

    // Loads the eight icons from the resources.
    void load();

    // Makes the images of the resource file available; the file is compiled into the panel library, whose
    // static registration a linker would otherwise drop. Safe to call more than once.
    static void initResources();
};
