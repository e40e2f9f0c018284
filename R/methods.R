# What a user does with a fit: rank the genes, print, summarise, plot and
# tabulate it.

checkFit <- function(fit, name = "fit") {
  if (!inherits(fit, "mirelta"))
    stopArg("'%s' must be a fit from mirelta(), not an object of class %s",
            name, class(fit)[1])
}

# Observed comparison-minus-reference difference and mean over all samples.
observedDiff <- function(fit) rowMeans(fit$data$y) - rowMeans(fit$data$x)
averageExpr <- function(fit)
  (rowSums(fit$data$x) + rowSums(fit$data$y)) /
    (ncol(fit$data$x) + ncol(fit$data$y))

# Gene order of the ranking: decreasing probability, ties by larger |diff|,
# genes without a probability (no retained sweep) last.
rankGenes <- function(prob, diff)
  order(is.na(prob), -prob, -abs(diff))

# Row names must be unique; repeated gene names get a suffix.
uniqueNames <- function(genes)
  if (anyDuplicated(genes)) make.unique(genes) else genes

# The whole ranked table, every gene.
rankedTable <- function(fit) {
  diff <- observedDiff(fit)
  prob <- unname(fit$prob)
  o <- rankGenes(prob, diff)
  data.frame(Diff = diff[o], AveExpr = averageExpr(fit)[o], Prob = prob[o],
             BFDR = cumsum(1 - prob[o]) / seq_along(o),
             row.names = uniqueNames(fit$genes)[o])
}

topGenes <- function(fit, n = 10, fdr = NULL) {
  checkFit(fit)
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 ||
      (is.finite(n) && n != trunc(n)))
    stopArg("'n' must be one whole number of genes, 1 or more (Inf for all)")
  if (!is.null(fdr) && (!is.numeric(fdr) || length(fdr) != 1L || is.na(fdr) ||
                        fdr < 0 || fdr > 1))
    stopArg("'fdr' must be NULL or one number from 0 to 1")
  tab <- rankedTable(fit)
  keep <- if (is.null(fdr)) seq_len(min(n, nrow(tab)))
          else which(tab$BFDR <= fdr)
  tab[keep, , drop = FALSE]
}

as.data.frame.mirelta <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(prob = unname(x$prob), diff = observedDiff(x),
                    AveExpr = averageExpr(x),
                    row.names = if (is.null(row.names)) uniqueNames(x$genes)
                                else row.names)
  for (k in seq_len(ncol(x$chainProb)))
    out[[colnames(x$chainProb)[k]]] <- unname(x$chainProb[, k])
  out
}

# "2 chains, 5000 sweeps each (burn-in 2500)", or the sweeps done of an
# interrupted run.
describeSweeps <- function(fit) {
  chains <- length(fit$sweeps)
  done <- if (all(fit$sweeps == fit$nIter))
    sprintf("%d sweeps%s", fit$nIter, if (chains > 1) " each" else "")
  else sprintf("%s of %d sweeps", paste(fit$sweeps, collapse = "/"), fit$nIter)
  sprintf("%d chain%s, %s (burn-in %d)", chains, if (chains > 1) "s" else "",
          done, fit$burnIn)
}

describeGroups <- function(fit)
  sprintf("%s (%d samples) vs reference %s (%d samples)", fit$groups[2],
          ncol(fit$data$y), fit$groups[1], ncol(fit$data$x))

describeState <- function(fit) {
  if (isTRUE(fit$completed)) "complete"
  else "INCOMPLETE (interrupted): continue it with update()"
}

print.mirelta <- function(x, ...) {
  cat(sprintf("Mirelta fit, %s model, %d genes\n", dQuote(x$model, FALSE),
              length(x$genes)))
  cat(sprintf("  groups    %s\n", describeGroups(x)))
  cat(sprintf("  sampling  %s\n", describeSweeps(x)))
  cat(sprintf("  status    %s\n", describeState(x)))
  top <- topGenes(x, 5)
  cat(sprintf("Top %d gene%s by posterior probability of a shift:\n", nrow(top),
              if (nrow(top) > 1) "s" else ""))
  print(top, digits = 3)
  invisible(x)
}

# List sizes at which the summary reports the Bayesian FDR.
summarySizes <- c(10, 50, 100, 500, 1000)

summary.mirelta <- function(object, ...) {
  tab <- rankedTable(object)
  nGen <- nrow(tab)
  sizes <- summarySizes[summarySizes <= nGen]
  if (length(sizes) == 0L) sizes <- nGen
  prob <- object$prob
  chainProb <- object$chainProb
  agreement <- NULL
  if (ncol(chainProb) > 1L) {
    # A chain without retained sweeps (interrupted in its burn-in) has no
    # probabilities to compare: NA.
    dev <- abs(chainProb - prob)
    largest <- function(v) if (all(is.na(v))) NA_real_ else max(v, na.rm = TRUE)
    average <- function(v) if (all(is.na(v))) NA_real_ else mean(v, na.rm = TRUE)
    agreement <- rbind(cbind(largest = apply(dev, 2, largest),
                             mean = apply(dev, 2, average)),
                       all = c(largest(dev), average(dev)))
  }
  structure(
    list(model = object$model, genes = nGen, groups = object$groups,
         samples = c(ncol(object$data$x), ncol(object$data$y)),
         chains = ncol(chainProb), cores = object$settings$cores,
         nIter = object$nIter, burnIn = object$burnIn, sweeps = object$sweeps,
         completed = object$completed, prior = object$prior,
         above = c(`0.5` = sum(prob > 0.5, na.rm = TRUE),
                   `0.9` = sum(prob > 0.9, na.rm = TRUE)),
         bfdr = stats::setNames(tab$BFDR[sizes], sizes),
         agreement = agreement,
         description = list(groups = describeGroups(object),
                            sweeps = describeSweeps(object),
                            state = describeState(object))),
    class = "summary.mirelta")
}

print.summary.mirelta <- function(x, digits = 3, ...) {
  cat("Mirelta fit summary\n")
  cat(sprintf("  model     %s\n", dQuote(x$model, FALSE)))
  cat(sprintf("  data      %d genes; %s\n", x$genes, x$description$groups))
  cat(sprintf("  sampling  %s; %d core%s\n", x$description$sweeps, x$cores,
              if (x$cores > 1) "s" else ""))
  cat(sprintf("  status    %s\n", x$description$state))
  p <- x$prior
  cat(sprintf("  prior     aSgm = %g, bSgm = %g, muPi = %g, phiPi = %g, kRho = %g\n",
              p$aSgm, p$bSgm, p$muPi, p$phiPi, p$kRho))
  cat(sprintf("\nGenes with probability above 0.5: %d, above 0.9: %d\n",
              x$above[["0.5"]], x$above[["0.9"]]))
  cat("\nBayesian FDR of the top-ranked lists:\n")
  bfdr <- rbind(BFDR = signif(x$bfdr, digits))
  colnames(bfdr) <- paste("top", names(x$bfdr))
  print(bfdr)
  if (is.null(x$agreement)) {
    cat("\nChain agreement: one chain only; run 2 or more chains to compare them\n")
  } else {
    cat("\nChain agreement, |chain probability - mean over chains| per gene:\n")
    print(signif(x$agreement, digits))
  }
  invisible(x)
}

plot.mirelta <- function(x, n = 10, ...) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 ||
      (is.finite(n) && n != trunc(n)))
    stopArg("'n' must be one whole number of genes to label, 0 or more")
  diff <- observedDiff(x)
  prob <- unname(x$prob)
  shown <- !is.na(prob)
  ref <- x$groups[1]
  cmp <- x$groups[2]
  args <- utils::modifyList(
    list(x = diff[shown], y = prob[shown], ylim = c(0, 1),
         xlim = if (any(shown)) range(diff[shown]) else c(-1, 1),
         xlab = sprintf("Observed difference: mean of %s minus mean of %s",
                        cmp, ref),
         ylab = "Posterior probability of a shift",
         main = sprintf("Mirelta, %s model: %d genes", x$model, length(prob)),
         pch = 16, cex = 0.6,
         col = grDevices::adjustcolor("grey35", alpha.f = 0.5),
         las = 1),
    list(...))
  do.call(graphics::plot, args)
  graphics::abline(h = 0.5, lty = 2, col = "grey50")
  graphics::abline(v = 0, lty = 3, col = "grey70")
  top <- if (n > 0 && any(shown)) topGenes(x, n) else topGenes(x, 1)[0, ]
  top <- top[!is.na(top$Prob), , drop = FALSE]
  if (nrow(top) > 0) {
    graphics::points(top$Diff, top$Prob, pch = 16, cex = 0.9, col = "firebrick")
    placeLabels(top$Diff, top$Prob, rownames(top), cex = 0.7, col = "firebrick4")
  }
  graphics::mtext(sprintf("red: the top %d by probability; dashed: probability 0.5",
                          nrow(top)), side = 3, line = 0.4, cex = 0.8)
  invisible(top)
}

# Labels for the points (x, y) that do not print over each other. Each label
# goes beside its point (right of a point right of 0, left of one left of 0,
# the other side if that does not fit) at the first height, stepping from the
# point's own towards the middle of the plot, where its box stays inside the
# plot and meets no label placed before it and no labelled point. A label
# moved off its point's height gets a leader line to it.
placeLabels <- function(x, y, labels, cex, col) {
  usr <- graphics::par("usr")
  w <- graphics::strwidth(labels, cex = cex)
  h <- graphics::strheight("Mg", cex = cex) * 1.3
  gap <- graphics::strwidth("m", cex = cex) * 0.6
  # The labelled points themselves are obstacles too.
  pw <- graphics::strwidth("o", cex = cex) * 0.6
  boxes <- cbind(x - pw, x + pw, y - h / 3, y + h / 3)
  overlaps <- function(b)
    nrow(boxes) > 0 && any(b[1] < boxes[, 2] & b[2] > boxes[, 1] &
                           b[3] < boxes[, 4] & b[4] > boxes[, 3])
  inside <- function(b)
    b[1] >= usr[1] && b[2] <= usr[2] && b[3] >= usr[3] && b[4] <= usr[4]
  steps <- seq(0, floor((usr[4] - usr[3]) / h))
  for (k in seq_along(labels)) {
    inward <- if (y[k] > (usr[3] + usr[4]) / 2) -1 else 1
    sides <- if (x[k] >= 0) c(1, -1) else c(-1, 1)
    heights <- y[k] + inward * steps * h
    heights <- c(rbind(heights, y[k] - inward * steps * h))[-2]
    placed <- NULL
    for (yc in heights) {
      for (side in sides) {
        x0 <- if (side > 0) x[k] + gap else x[k] - gap - w[k]
        b <- c(x0, x0 + w[k], yc - h / 2, yc + h / 2)
        if (inside(b) && !overlaps(b)) {
          placed <- list(box = b, side = side, yc = yc)
          break
        }
      }
      if (!is.null(placed)) break
    }
    if (is.null(placed)) next
    b <- placed$box
    boxes <- rbind(boxes, b)
    if (abs(placed$yc - y[k]) > h / 4)
      graphics::segments(x[k], y[k], if (placed$side > 0) b[1] else b[2],
                         placed$yc, col = grDevices::adjustcolor(col, 0.6),
                         lwd = 0.7)
    graphics::text(b[1], placed$yc, labels[k], adj = c(0, 0.5), cex = cex,
                   col = col)
  }
}
