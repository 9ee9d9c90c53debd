#pragma once
// Seeds the favourites of the feature tree at the first start: the camera features a user
// tunes first. A favourites group that exists (it has "Version") is never touched.
void writeDefaultFavorites();
