// What a menu action asks of the command language: to play the macro a processor variable
// names. The command executor implements it. GUI thread.
#pragma once

#include <QString>

class macro_player {
public:
    // Plays the macro the processor variable names; when the variable names none, prints
    // missing_text with the variable's name for %1.
    virtual void play_macro_of(const QString& variable, const QString& missing_text) = 0;

protected:
    ~macro_player() = default;
};
