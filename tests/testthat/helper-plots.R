# What a plot call drew, read from the device's display list (so without
# looking at pixels).

# The texts (titles, margin texts, labels).
drawnTexts <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(code)
  items <- grDevices::recordPlot()[[1]]
  texts <- lapply(items, function(item) {
    name <- item[[2]][[1]]$name
    if (!name %in% c("C_mtext", "C_title", "C_text")) return(NULL)
    unlist(Filter(is.character, item[[2]][-1]))
  })
  unlist(texts)
}

# The points of the first scatter (the one of every gene) with their
# colours, in the order drawn.
drawnScatter <- function(code) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(code)
  items <- grDevices::recordPlot()[[1]]
  xy <- Filter(function(item) identical(item[[2]][[1]]$name, "C_plotXY"), items)[[1]][[2]]
  # The arguments of plot.xy: xy, type, pch, lty, col, ...
  data.frame(x = xy[[2]]$x, y = xy[[2]]$y, col = rep_len(xy[[6]], length(xy[[2]]$x)))
}
