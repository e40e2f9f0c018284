# The pictures of a fit: a volcano (shift against the evidence for it) and
# an MA plot (difference against mean expression), top genes labelled.

plotTypes <- c("volcano", "ma")

plot.mirelta <- function(x, n = 10, type = "volcano", main = NULL, sub = NULL,
                         ...) {
  checkFit(x, "x")
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 ||
      (is.finite(n) && n != trunc(n)))
    stopArg("'n' must be one whole number of genes to label, 0 or more")
  if (!is.character(type) || length(type) != 1L || !type %in% plotTypes)
    stopArg("'type' must be one of %s", paste0('"', plotTypes, '"', collapse = ", "))
  tab <- geneTable(x)
  est <- fitEstimates(x)
  shift <- if (!is.null(est)) tab$Shift else tab$logFC
  shiftLab <- if (!is.null(est))
    sprintf("Shift (posterior mean): %s minus %s", x$groups[2], x$groups[1])
  else sprintf("logFC: mean of %s minus mean of %s", x$groups[2], x$groups[1])
  evidence <- evidenceScale(x, tab, est)
  if (type == "volcano") {
    px <- shift; py <- evidence$value
    xlab <- shiftLab; ylab <- evidence$label
  } else {
    px <- tab$AveExpr; py <- shift
    xlab <- "AveExpr: mean expression over both groups"; ylab <- shiftLab
  }
  shown <- is.finite(px) & is.finite(py)
  range0 <- function(v) if (any(shown)) range(v[shown]) else c(-1, 1)
  if (is.null(main))
    main <- sprintf("Mirelta, %s model: %s", x$model, plural(length(x$genes), "gene"))
  args <- utils::modifyList(
    list(x = px[shown], y = py[shown], xlim = range0(px), ylim = range0(py),
         xlab = xlab, ylab = ylab, main = main, pch = 16, cex = 0.6,
         col = grDevices::adjustcolor("grey35", alpha.f = 0.5), las = 1),
    list(...))
  do.call(graphics::plot, args)
  if (type == "volcano") {
    graphics::abline(h = evidence$half, lty = 2, col = "grey50")
    graphics::abline(v = 0, lty = 3, col = "grey70")
  } else graphics::abline(h = 0, lty = 3, col = "grey70")
  o <- attr(tab, "rank")
  top <- o[!is.na(tab$Prob[o]) & shown[o]]
  top <- top[seq_len(min(n, length(top)))]
  if (length(top) > 0) {
    graphics::points(px[top], py[top], pch = 16, cex = 0.9, col = "firebrick")
    placeLabels(px[top], py[top], rownames(tab)[top], cex = 0.7,
                col = "firebrick4")
  }
  if (is.null(sub)) {
    sub <- if (type == "volcano") "dashed: probability 0.5" else ""
    if (length(top) > 0)
      sub <- paste0(sprintf("red: the top %s by probability", plural(length(top), "gene")),
                    if (nzchar(sub)) "; " else "", sub)
  }
  if (nzchar(sub)) graphics::mtext(sub, side = 3, line = 0.4, cex = 0.8)
  res <- tab[top, , drop = FALSE]
  attr(res, "rank") <- NULL
  invisible(res)
}

# The vertical scale of the volcano, where the top genes spread: the model's
# posterior log odds when the fit has them, else -log10(1 - probability),
# capped where a probability of 1 says only that every retained sweep had a
# shift (half a sweep's share beyond the last).
evidenceScale <- function(fit, tab, est) {
  if (!is.null(est) && !is.null(est$LogOdds) && any(is.finite(est$LogOdds)))
    return(list(value = as.numeric(est$LogOdds), half = 0,
                label = "Posterior log odds of a shift"))
  retained <- sum(pmax(fit$sweeps - fit$burnIn, 0))
  floor <- 0.5 / max(retained, 1)
  list(value = -log10(pmax(1 - tab$Prob, floor)), half = -log10(0.5),
       label = "-log10(1 - posterior probability of a shift)")
}

# Labels for the points (x, y), in order of importance, placed where they
# cross no text. Each label tries positions beside its point, then ever
# further out around it; a position is taken when the label's box stays
# inside the plot, meets no label placed before it and no labelled point,
# and its leader line (drawn when the label is away from its point) crosses
# no label and no other leader line. A label that finds no such place is
# left out. Returns, invisibly, which labels were placed, their boxes and
# their leader lines (x0, y0, x1, y1; NA for none), in user coordinates.
placeLabels <- function(x, y, labels, cex, col) {
  usr <- graphics::par("usr")
  w <- graphics::strwidth(labels, cex = cex)
  h <- graphics::strheight("Mg", cex = cex) * 1.3
  gap <- graphics::strwidth("m", cex = cex) * 0.6
  pw <- graphics::strwidth("o", cex = cex) * 0.6
  points <- cbind(x - pw, x + pw, y - h / 3, y + h / 3)
  boxes <- matrix(numeric(0), 0, 4)
  leaders <- matrix(numeric(0), 0, 4)
  boxHits <- function(b, m)
    nrow(m) > 0 && any(b[1] < m[, 2] & b[2] > m[, 1] & b[3] < m[, 4] & b[4] > m[, 3])
  inside <- function(b)
    b[1] >= usr[1] && b[2] <= usr[2] && b[3] >= usr[3] && b[4] <= usr[4]
  # Distances in units of the label height both ways, so that the search
  # goes round the point in screen terms.
  sx <- graphics::strheight("Mg", cex = cex) *
    diff(usr[1:2]) / diff(usr[3:4]) *
    graphics::par("pin")[2] / graphics::par("pin")[1] * 1.3
  rings <- 0:40
  turns <- c(0, 180, 15, 165, -15, -165, 30, 150, -30, -150, 45, 135, -45, -135,
             60, 120, -60, -120, 75, 105, -75, -105, 90, -90) * pi / 180
  placed <- logical(length(labels))
  for (k in seq_along(labels)) {
    side0 <- if (x[k] >= (usr[1] + usr[2]) / 2) -1 else 1
    found <- NULL
    for (r in rings) {
      # Beside the point first, on the side facing the middle of the plot;
      # further out, each direction with the label on either side of its
      # leader's end.
      tries <- if (r == 0) list(c(0, side0), c(0, -side0))
               else lapply(c(rbind(turns, turns)), function(a) a)
      for (t in seq_along(tries)) {
        if (r == 0) {
          a <- 0
          right <- tries[[t]][2] > 0
        } else {
          a <- tries[[t]]
          natural <- cos(a) > 1e-9 || (abs(cos(a)) <= 1e-9 && side0 > 0)
          right <- if (t %% 2 == 1) natural else !natural
        }
        dx <- cos(a) * r * sx
        dy <- sin(a) * r * h
        ax <- x[k] + dx + if (right) gap else -gap
        x0 <- if (right) ax else ax - w[k]
        yc <- y[k] + dy
        b <- c(x0, x0 + w[k], yc - h / 2, yc + h / 2)
        if (!inside(b) || boxHits(b, boxes) || boxHits(b, points[-k, , drop = FALSE]))
          next
        seg <- if (r == 0) NULL else c(x[k], y[k], ax, yc)
        if (!is.null(seg) && leaderCrosses(seg, boxes, leaders, points[-k, , drop = FALSE]))
          next
        found <- list(box = b, seg = seg, yc = yc)
        break
      }
      if (!is.null(found)) break
    }
    if (is.null(found)) next
    placed[k] <- TRUE
    boxes <- rbind(boxes, found$box)
    leaders <- rbind(leaders, if (is.null(found$seg)) rep(NA_real_, 4) else found$seg)
    if (!is.null(found$seg)) {
      graphics::segments(found$seg[1], found$seg[2], found$seg[3], found$seg[4],
                         col = grDevices::adjustcolor(col, 0.6), lwd = 0.7)
    }
    graphics::text(found$box[1], found$yc, labels[k], adj = c(0, 0.5), cex = cex,
                   col = col)
  }
  invisible(list(placed = placed, boxes = boxes, leaders = leaders))
}

# Whether the segment s = (x1, y1, x2, y2) crosses one of the boxes
# (rows x0, x1, y0, y1) or one of the segments.
leaderCrosses <- function(s, boxes, segs, points) {
  for (m in list(boxes, points)) for (i in seq_len(nrow(m))) {
    b <- m[i, ]
    if (segmentHitsBox(s, b)) return(TRUE)
  }
  for (i in seq_len(nrow(segs)))
    if (!anyNA(segs[i, ]) && segmentsCross(s, segs[i, ])) return(TRUE)
  FALSE
}

segmentHitsBox <- function(s, b) {
  inBox <- function(px, py) px > b[1] && px < b[2] && py > b[3] && py < b[4]
  if (inBox(s[1], s[2]) || inBox(s[3], s[4])) return(TRUE)
  edges <- rbind(c(b[1], b[3], b[2], b[3]), c(b[2], b[3], b[2], b[4]),
                 c(b[2], b[4], b[1], b[4]), c(b[1], b[4], b[1], b[3]))
  any(apply(edges, 1, function(e) segmentsCross(s, e)))
}

segmentsCross <- function(s, t) {
  turn <- function(ax, ay, bx, by, cx, cy) sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
  d1 <- turn(t[1], t[2], t[3], t[4], s[1], s[2])
  d2 <- turn(t[1], t[2], t[3], t[4], s[3], s[4])
  d3 <- turn(s[1], s[2], s[3], s[4], t[1], t[2])
  d4 <- turn(s[1], s[2], s[3], s[4], t[3], t[4])
  d1 * d2 < 0 && d3 * d4 < 0
}
