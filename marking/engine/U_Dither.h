// Error-diffusion dithering of a photo into black and white laser dots.
#pragma once

#include <QImage>

class TDithering {
public:
    TDithering();

    // Fills DitherImg from SourceImg at DitherWidth x DitherHeight with the current gamma. A size
    // beyond MaxDots is refused before anything is allocated: both pictures are left empty.
    void Execute();

    // Most dots one dithering makes: 2048 x 2048, a photo of 10 mm square at 5 um a dot, far more
    // than a stone holds. Its buffers then take some 40 MB.
    static constexpr qint64 MaxDots = qint64(1) << 22;
    // Whether a dithering of Width x Height dots stays within MaxDots.
    static bool SizeAllowed(double Width, double Height);

    const QImage* SourceImg = nullptr; // not owned
    QImage ScaledImg;                  // working picture with a one-pixel border left, right and below
    QImage DitherImg;                  // the result: pure black or pure white pixels
    int DitherWidth = 0;
    int DitherHeight = 0;
    double Gamma = 1.5;
};

// Rounds to the nearest integer with ties to even.
int RoundEven(double v);
