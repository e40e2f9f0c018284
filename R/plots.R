# The pictures of a fit: a volcano (difference against the evidence for
# it) and an MA plot (difference against mean expression), the called
# genes coloured by direction and the top genes labelled.

plotTypes <- c("volcano", "ma")
plotEffects <- c("logFC", "Shift")

# Labels are placed for at most maxLabels of the marked genes, the first
# in the ranking. Each label is tried against every label, leader and
# marked point before it in each of its places around its point, so that
# the placing grows faster than the square of their number (100 labels
# take half a minute, all the genes of an array hours), and a plot holds
# far fewer legible labels than that; the marks beyond stay unlabelled.
maxLabels <- 100L

# Colours of the genes called down, not called and called up, of their
# points and of their labels.
statusColours <- c(down = "royalblue3", none = "grey35", up = "firebrick")
labelColours <- c(down = "royalblue4", none = "grey15", up = "firebrick4")

plot.mirelta <- function(x, n = 10, type = "volcano", effect = "logFC", fdr = 0.05,
                         names = NULL, highlight, main = NULL, sub = NULL,
                         coef = NULL, lfc = 0, ...) {
  x <- checkFit(x, "x")
  x <- comparisonFit(x, coef, "plot()")
  name <- "n"
  if (!missing(highlight)) {
    if (!missing(n))
      stopArg("give the number of genes to label as 'n' or as 'highlight', not both")
    n <- highlight
    name <- "highlight"
  }
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 ||
      (is.finite(n) && n != trunc(n)))
    stopArg("'%s' must be one whole number of genes to label, 0 or more", name)
  if (!is.character(type) || length(type) != 1L || !type %in% plotTypes)
    stopArg("'type' must be one of %s", paste0('"', plotTypes, '"', collapse = ", "))
  checkFdr(fdr, null = FALSE)
  checkLfc(lfc)
  tab <- geneTable(x)
  # The calls and the top genes, of a shift beyond lfc when it is above 0
  # (as decideGenes() and topGenes() give them); the points stay where the
  # shift itself puts them.
  calls <- if (lfc > 0) geneTable(x, lfc) else tab
  eff <- plotEffect(x, tab, effect)
  labels <- plotNames(x, names, rownames(tab))
  status <- tableCalls(calls, fdr)
  evidence <- evidenceScale(x, tab, fitEstimates(x))
  if (type == "volcano") {
    px <- eff$value; py <- evidence$value
    xlab <- eff$label; ylab <- evidence$label
  } else {
    px <- tab$AveExpr; py <- eff$value
    xlab <- sprintf("AveExpr: mean expression over %s",
                    if (isDesignFit(x)) "all samples" else "both groups")
    ylab <- eff$label
  }
  shown <- is.finite(px) & is.finite(py)
  range0 <- function(v) if (any(shown)) range(v[shown]) else c(-1, 1)
  # Room above the top genes for their labels.
  ylim <- range0(py)
  ylim[2] <- ylim[2] + 0.08 * diff(ylim)
  if (is.null(main))
    main <- sprintf("Mirelta, %s model: %s", x$model, plural(length(x$genes), "gene"))
  kind <- statusKind(status)
  # The called genes are drawn last, over the others.
  drawn <- c(which(shown & kind == "none"), which(shown & kind != "none"))
  given <- list(...)
  colours <- if (is.null(given$col)) pointColours(kind) else rep_len(given$col, length(px))
  # A colour (or size, or symbol) given per gene follows its gene.
  for (a in intersect(c("col", "cex", "pch", "bg"), base::names(given)))
    if (length(given[[a]]) == length(px) && length(px) > 1L) given[[a]] <- given[[a]][drawn]
  args <- utils::modifyList(
    list(x = px[drawn], y = py[drawn], xlim = range0(px), ylim = ylim,
         xlab = xlab, ylab = ylab, main = main, pch = 16, cex = 0.6,
         col = colours[drawn], las = 1),
    given)
  # plot.default deparses its x and y for a default axis label: handed
  # over as names rather than as the values, they take no time to deparse
  # (deparsing hundreds of thousands of values takes seconds, longer than
  # the fit).
  pointsX <- args$x
  pointsY <- args$y
  if (!is.null(pointsX)) args$x <- quote(pointsX)
  if (!is.null(pointsY)) args$y <- quote(pointsY)
  do.call(graphics::plot, args)
  if (type == "volcano") {
    graphics::abline(h = evidence$half, lty = 2, col = "grey50")
    graphics::abline(v = 0, lty = 3, col = "grey70")
  } else graphics::abline(h = 0, lty = 3, col = "grey70")
  o <- attr(calls, "rank")
  top <- o[!is.na(calls$Prob[o]) & shown[o]]
  top <- top[seq_len(min(n, length(top)))]
  placed <- logical(length(top))
  if (length(top) > 0) {
    graphics::points(px[top], py[top], pch = 16, cex = 0.9,
                     col = statusColours[kind[top]])
    graphics::points(px[top], py[top], pch = 1, cex = 0.9, lwd = 0.6, col = "grey10")
    tried <- top[seq_len(min(length(top), maxLabels))]
    placed[seq_along(tried)] <- placeLabels(px[tried], py[tried], labels[tried], cex = 0.7,
                                            col = labelColours[kind[tried]],
                                            pointCex = 0.9)$placed
  }
  if (is.null(sub))
    sub <- plotLegend(x, kind, fdr, lfc, length(top), sum(placed), type == "volcano",
                      coloured = !"col" %in% base::names(given))
  if (nzchar(sub)) {
    # Smaller where the line, centred over the plot, would run past the
    # figure's edges.
    wide <- graphics::strwidth(sub, units = "inches", cex = 0.8)
    centre <- mean(graphics::par("plt")[1:2]) * graphics::par("fin")[1]
    room <- 0.96 * 2 * min(centre, graphics::par("fin")[1] - centre)
    graphics::mtext(sub, side = 3, line = 0.4, cex = 0.8 * min(1, room / wide))
  }
  res <- calls[top, , drop = FALSE]
  attr(res, "rank") <- NULL
  label <- rep(NA_character_, length(px))
  label[top[placed]] <- labels[top[placed]]
  attr(res, "drawn") <- data.frame(
    x = ifelse(shown, px, NA_real_), y = ifelse(shown, py, NA_real_),
    status = unname(status), col = colours, label = label,
    row.names = rownames(tab))
  invisible(res)
}

# The difference a plot shows, with its axis label: the observed logFC, or
# the model's posterior mean shift of a fit that has the model's estimates.
plotEffect <- function(fit, tab, effect) {
  if (!is.character(effect) || length(effect) != 1L || !effect %in% plotEffects)
    stopArg("'effect' must be one of %s", paste0('"', plotEffects, '"', collapse = ", "))
  groups <- fit$groups
  design <- isDesignFit(fit)
  if (effect == "logFC")
    return(list(value = tab$logFC,
                label = if (design) sprintf("logFC: %s (linear model)", fit$data$comparison)
                        else sprintf("logFC: mean of %s minus mean of %s", groups[2], groups[1])))
  if (is.null(tab$Shift) && !is.null(modelEngine(fit$model)$exceedance))
    stopArg("'effect' is \"Shift\", but the fit has no estimates of the shift yet: no chain has a sweep past its burn-in; continue the run with update(), or use effect = \"logFC\"")
  if (is.null(tab$Shift))
    stopArg("'effect' is \"Shift\", but a fit of the \"%s\" model has no model estimates of the shift; use effect = \"logFC\"",
            fit$model)
  list(value = tab$Shift,
       label = if (design) sprintf("Shift (posterior mean): %s", fit$data$comparison)
               else sprintf("Shift (posterior mean): %s minus %s", groups[2], groups[1]))
}

# The label of every gene: its row name, or a column of the fit's gene
# annotation named by `names`, or one name per gene (as limma's names =
# fit$genes$Symbol). A gene whose name is missing or empty keeps its row
# name.
plotNames <- function(fit, names, ids) {
  if (is.null(names)) return(ids)
  genelist <- fit$genelist
  column <- is.character(names) && length(names) == 1L &&
    (length(ids) != 1L || (is.data.frame(genelist) && names %in% colnames(genelist)))
  if (column) {
    if (!is.data.frame(genelist))
      stopArg("'names' is \"%s\", but the fit has no gene annotation to take a column of (it comes from the fData, rowData or genes of the data); give one name per gene, or NULL for the row names",
              names)
    if (!names %in% colnames(genelist))
      stopArg("'names' names no column of the fit's gene annotation: \"%s\" is not among %s",
              names, paste0('"', colnames(genelist), '"', collapse = ", "))
    names <- genelist[[names]]
  } else if (length(names) != length(ids) || !(is.atomic(names) || is.factor(names)))
    stopArg("'names' must be a column of the fit's gene annotation or one name per gene (%d), not %s of length %d",
            length(ids), class(names)[1], length(names))
  out <- as.character(names)
  missing <- is.na(out) | !nzchar(out)
  out[missing] <- ids[missing]
  out
}

# "down", "none" or "up" for each gene's call (-1, 0, 1; NA for none).
statusKind <- function(status)
  ifelse(is.na(status) | status == 0L, "none", ifelse(status > 0L, "up", "down"))

# Each kind's colour is made once and looked up per gene.
pointColours <- function(kind) {
  shades <- c(grDevices::adjustcolor(statusColours[["none"]], alpha.f = 0.5),
              grDevices::adjustcolor(statusColours[c("down", "up")], alpha.f = 0.85))
  names(shades) <- c("none", "down", "up")
  unname(shades[kind])
}

# The line above the plot: what the colours, the labels and the dashed line
# mean.
plotLegend <- function(fit, kind, fdr, lfc, top, labelled, volcano, coloured) {
  up <- sum(kind == "up"); down <- sum(kind == "down")
  beyond <- if (lfc > 0) sprintf(" of a shift beyond %g", lfc) else ""
  called <- if (up + down == 0) sprintf("no gene called at a Bayesian FDR of %g%s", fdr, beyond)
    else sprintf(if (coloured) "red: %d up, blue: %d down in %s at a Bayesian FDR of %g%s"
                 else "%d up, %d down in %s at a Bayesian FDR of %g%s",
                 up, down, if (isDesignFit(fit)) fit$data$comparison else fit$groups[2], fdr,
                 beyond)
  labels <- if (top == 0) NULL
    else if (labelled < top) sprintf("top %d by probability, %d labelled", top, labelled)
    else sprintf("top %d labelled", top)
  paste(c(called, labels, if (volcano) "dashed: probability 0.5"), collapse = "; ")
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
# inside the plot, meets no label placed before it, no labelled point and no
# leader line drawn before it, and its leader line (drawn when the label is away from its point) crosses
# no label, no other leader line and no labelled point but those its own
# point overlaps. When labels find no such place, the placing is tried again
# with them first (the early labels of a crowd can wall in the later ones; the first
# three keep their place at the front), and the try that places most is
# drawn; a label that finds no place in it
# is left out. Returns, invisibly, which labels were placed, their boxes and
# their leader lines (x0, y0, x1, y1; NA for none), in user coordinates.
placeLabels <- function(x, y, labels, cex, col, pointCex = 0.9) {
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  # The drawn radius of a filled point (pch 16) of size pointCex, across
  # and up in user units, so that no label covers a labelled point.
  radius <- 0.375 * pointCex * graphics::par("cex") * graphics::par("cin")[2]
  rx <- radius * diff(usr[1:2]) / pin[1]
  ry <- radius * diff(usr[3:4]) / pin[2]
  geom <- list(
    usr = usr, w = graphics::strwidth(labels, cex = cex),
    h = graphics::strheight("Mg", cex = cex) * 1.3,
    gap = rx + graphics::strwidth("m", cex = cex) * 0.3)
  geom$points <- cbind(x - rx, x + rx, y - ry, y + ry)
  # Distances in units of the label height both ways, so that the search
  # goes round the point in screen terms.
  geom$sx <- geom$h * diff(usr[1:2]) / diff(usr[3:4]) *
    graphics::par("pin")[2] / graphics::par("pin")[1]
  order <- seq_along(labels)
  best <- NULL
  for (attempt in 1:3) {
    got <- layLabels(x, y, order, geom)
    if (is.null(best) || sum(got$placed) > sum(best$placed)) best <- got
    if (all(got$placed)) break
    # The three most important keep their turn at the front.
    lead <- seq_len(min(3L, length(labels)))
    rest <- setdiff(order, lead)
    order <- c(lead, rest[!got$placed[rest]], rest[got$placed[rest]])
  }
  col <- rep_len(unname(col), length(labels))
  for (k in which(best$placed)) {
    seg <- best$leaders[k, ]
    if (!anyNA(seg))
      graphics::segments(seg[1], seg[2], seg[3], seg[4],
                         col = grDevices::adjustcolor(col[k], 0.6), lwd = 0.7)
    # A pale ground under the text keeps it legible over unlabelled points.
    b <- best$boxes[k, ]
    graphics::rect(b[1], b[3] + 0.1 * geom$h, b[2], b[4] - 0.1 * geom$h,
                   col = grDevices::adjustcolor("white", 0.7), border = NA)
    graphics::text(best$boxes[k, 1], mean(best$boxes[k, 3:4]), labels[k],
                   adj = c(0, 0.5), cex = cex, col = col[k])
  }
  keep <- best$placed
  invisible(list(placed = keep, boxes = best$boxes[keep, , drop = FALSE],
                 leaders = best$leaders[keep, , drop = FALSE]))
}

# The candidate offsets of a label around its point: ring 0 beside it (the
# side away from the middle of the plot first, out of the crowd), then
# rings further out in 24 directions, each with the label on either side of
# its leader's end.
labelCandidates <- function(side0) {
  turns <- c(0, 180, 15, 165, -15, -165, 30, 150, -30, -150, 45, 135, -45, -135,
             60, 120, -60, -120, 75, 105, -75, -105, 90, -90) * pi / 180
  natural <- ifelse(abs(cos(turns)) <= 1e-9, side0 > 0, cos(turns) > 0)
  ring <- data.frame(a = rep(turns, each = 2),
                     right = c(rbind(natural, !natural)))
  rbind(data.frame(r = 0, a = 0, right = c(side0 > 0, side0 < 0)),
        do.call(rbind, lapply(1:40, function(r) cbind(r = r, ring))))
}

# One placing of the labels in the given order: boxes and leaders per label
# (rows of NA for a label not placed).
layLabels <- function(x, y, order, geom) {
  n <- length(x)
  boxes <- matrix(NA_real_, n, 4)
  leaders <- matrix(NA_real_, n, 4)
  placed <- logical(n)
  usr <- geom$usr; h <- geom$h
  meets <- function(b, m) {
    m <- m[!is.na(m[, 1]), , drop = FALSE]
    if (nrow(m) == 0L) return(logical(nrow(b)))
    hit <- outer(b[, 1], m[, 2], "<") & outer(b[, 2], m[, 1], ">") &
      outer(b[, 3], m[, 4], "<") & outer(b[, 4], m[, 3], ">")
    rowSums(hit) > 0
  }
  # The candidates of a label right and left of the middle, made once.
  sides <- list(right = labelCandidates(1), left = labelCandidates(-1))
  for (k in order) {
    cand <- if (x[k] >= (usr[1] + usr[2]) / 2) sides$right else sides$left
    ax <- x[k] + cos(cand$a) * cand$r * geom$sx + ifelse(cand$right, geom$gap, -geom$gap)
    x0 <- ifelse(cand$right, ax, ax - geom$w[k])
    yc <- y[k] + sin(cand$a) * cand$r * h
    b <- cbind(x0, x0 + geom$w[k], yc - h / 2, yc + h / 2)
    ok <- b[, 1] >= usr[1] & b[, 2] <= usr[2] & b[, 3] >= usr[3] & b[, 4] <= usr[4]
    ok <- ok & !meets(b, boxes) & !meets(b, geom$points[-k, , drop = FALSE])
    # Nor may a leader drawn before cross it: only the boxes that meet the
    # leader's bounding box can.
    for (j in which(!is.na(leaders[, 1]))) {
      s <- leaders[j, ]
      near <- which(ok)
      near <- near[b[near, 1] <= max(s[1], s[3]) & b[near, 2] >= min(s[1], s[3]) &
                   b[near, 3] <= max(s[2], s[4]) & b[near, 4] >= min(s[2], s[4])]
      if (length(near)) ok[near] <- !segmentHitsBox(s, b[near, , drop = FALSE])
    }
    # A leader may leave through the points its own point overlaps.
    others <- geom$points[-k, , drop = FALSE]
    clear <- others[!(x[k] >= others[, 1] & x[k] <= others[, 2] &
                      y[k] >= others[, 3] & y[k] <= others[, 4]), , drop = FALSE]
    # The first candidate beside its point (no leader) or whose leader
    # crosses nothing, the candidates judged a block at a time.
    obstacles <- rbind(boxes, clear)
    obstacles <- obstacles[!is.na(obstacles[, 1]), , drop = FALSE]
    drawn <- leaders[!is.na(leaders[, 1]), , drop = FALSE]
    open <- which(ok)
    for (from in seq.int(1L, by = 64L, length.out = ceiling(length(open) / 64L))) {
      block <- open[from:min(length(open), from + 63L)]
      free <- cand$r[block] == 0 |
        !leadersCross(cbind(x[k], y[k], ax[block], yc[block]), obstacles, drawn)
      if (!any(free)) next
      i <- block[which(free)[1]]
      placed[k] <- TRUE
      boxes[k, ] <- b[i, ]
      leaders[k, ] <- if (cand$r[i] == 0) rep(NA_real_, 4) else c(x[k], y[k], ax[i], yc[i])
      break
    }
  }
  list(placed = placed, boxes = boxes, leaders = leaders)
}

# Per row of the segments S (x1, y1, x2, y2): whether it crosses one of
# the boxes (rows x0, x1, y0, y1) or one of the segments `segs`, every
# pair at once.
leadersCross <- function(S, boxes, segs) {
  n <- nrow(S)
  # Only pairs whose bounding boxes meet can cross or hold an end.
  sx <- cbind(pmin(S[, 1], S[, 3]), pmax(S[, 1], S[, 3]))
  sy <- cbind(pmin(S[, 2], S[, 4]), pmax(S[, 2], S[, 4]))
  pairs <- function(m, mx, my, judge) {
    hit <- logical(n)
    if (nrow(m) == 0L) return(hit)
    near <- which(outer(sx[, 1], mx[, 2], "<=") & outer(sx[, 2], mx[, 1], ">=") &
                  outer(sy[, 1], my[, 2], "<=") & outer(sy[, 2], my[, 1], ">="))
    if (length(near) == 0L) return(hit)
    i <- (near - 1L) %% n + 1L
    j <- (near - 1L) %/% n + 1L
    hit[unique(i[judge(S[i, , drop = FALSE], m[j, , drop = FALSE])])] <- TRUE
    hit
  }
  pairs(boxes, boxes[, 1:2, drop = FALSE], boxes[, 3:4, drop = FALSE], hitsBoxPairs) |
    pairs(segs, cbind(pmin(segs[, 1], segs[, 3]), pmax(segs[, 1], segs[, 3])),
          cbind(pmin(segs[, 2], segs[, 4]), pmax(segs[, 2], segs[, 4])), crossPairs)
}

# Row by row: whether segment s[r, ] has an end inside box b[r, ] or
# crosses one of its edges (segmentHitsBox); whether segments s[r, ] and
# t[r, ] cross (segmentsCross).
hitsBoxPairs <- function(s, b) {
  inBox <- function(px, py) px > b[, 1] & px < b[, 2] & py > b[, 3] & py < b[, 4]
  hit <- inBox(s[, 1], s[, 2]) | inBox(s[, 3], s[, 4])
  for (e in list(b[, c(1, 3, 2, 3), drop = FALSE], b[, c(2, 3, 2, 4), drop = FALSE],
                 b[, c(2, 4, 1, 4), drop = FALSE], b[, c(1, 4, 1, 3), drop = FALSE]))
    hit <- hit | crossPairs(s, e)
  hit
}
crossPairs <- function(s, t) {
  turn <- function(ax, ay, bx, by, cx, cy) sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))
  d1 <- turn(t[, 1], t[, 2], t[, 3], t[, 4], s[, 1], s[, 2])
  d2 <- turn(t[, 1], t[, 2], t[, 3], t[, 4], s[, 3], s[, 4])
  d3 <- turn(s[, 1], s[, 2], s[, 3], s[, 4], t[, 1], t[, 2])
  d4 <- turn(s[, 1], s[, 2], s[, 3], s[, 4], t[, 3], t[, 4])
  d1 * d2 < 0 & d3 * d4 < 0
}

# Per box (rows x0, x1, y0, y1): whether the segment s has an end inside it
# or crosses one of its edges.
segmentHitsBox <- function(s, b) {
  b <- matrix(b, ncol = 4)
  hitsBoxPairs(matrix(rep(s, each = nrow(b)), nrow(b), 4), b)
}

# Per segment t (rows x0, y0, x1, y1): whether it and s cross at a point
# inside both.
segmentsCross <- function(s, t) {
  t <- matrix(t, ncol = 4)
  crossPairs(matrix(rep(s, each = nrow(t)), nrow(t), 4), t)
}
