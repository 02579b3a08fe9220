// Error-diffusion dithering of a photo into black and white laser dots.
#pragma once

#include <QImage>

class TDithering {
public:
    TDithering();

    // Fills DitherImg from SourceImg at DitherWidth x DitherHeight with the current gamma.
    void Execute();

    const QImage* SourceImg = nullptr; // not owned
    QImage ScaledImg;                  // working picture with a one-pixel border left, right and below
    QImage DitherImg;                  // the result: pure black or pure white pixels
    int DitherWidth = 0;
    int DitherHeight = 0;
    double Gamma = 1.5;
};

// Rounds to the nearest integer with ties to even.
int RoundEven(double v);
