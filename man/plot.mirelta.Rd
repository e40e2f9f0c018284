\name{plot.mirelta}
\alias{plot.mirelta}
\title{Volcano and MA Plots of a Mirelta Fit}
\description{
  A volcano plot of a fit (each gene's shift against the evidence for it)
  or an MA plot (its shift against its mean expression), the top genes
  marked and labelled with their names.
}
\usage{
\method{plot}{mirelta}(x, n = 10, type = "volcano", main = NULL, sub = NULL, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{mirelta}}.}
  \item{n}{the number of top genes (in the order of \code{\link{topGenes}})
    to mark and label: a whole number from 0.}
  \item{type}{\code{"volcano"} or \code{"ma"}.}
  \item{main}{the title; \code{NULL} for the model and the number of genes.}
  \item{sub}{the line above the plot; \code{NULL} for what the marks mean,
    \code{""} for none.}
  \item{\dots}{graphical arguments passed to \code{\link[graphics]{plot}},
    which replace the defaults (such as \code{xlab}, \code{ylim},
    \code{col}, \code{cex}).}
}
\details{
  The shift is the model's posterior mean shift when the fit has the
  model's estimates, else \code{logFC}, the comparison group's mean minus
  the reference group's; its axis label names both groups.

  In the volcano the vertical axis is the model's posterior log odds of a
  shift when the fit has them, else \eqn{-\log_{10}(1 - p)}{-log10(1 - p)}
  of the probability \eqn{p}, so that the top genes spread rather than pile
  up at probability 1; a probability of 1 (every retained sweep shifted) is
  drawn at half a sweep's share beyond the last, the most the sweeps can
  tell. A dashed line marks probability 0.5 and a dotted one no shift. The
  MA plot has the mean expression \code{AveExpr} across and the shift up,
  with a dotted line at no shift.

  The marked genes are drawn in red. Their labels are placed, most
  important first, where they overlap no other label and no marked point,
  with a leader line when a label had to move from its point; a leader
  line crosses no label and no other leader line. A label that finds no
  such place is left out, and the line above the plot says how many were
  labelled. Genes without a probability are not marked.
}
\value{
  The rows of \code{topGenes(x, n)} that were marked, invisibly.
}
\seealso{\code{\link{mirelta}}, \code{\link{topGenes}}}
\examples{
set.seed(4)
x <- matrix(rnorm(400 * 4), 400)
y <- matrix(rnorm(400 * 4), 400)
y[1:12, ] <- y[1:12, ] + rep(c(-3, 3), 6)
rownames(x) <- sprintf("probe\%03d", 1:400)
fit <- mirelta(x, y, nIter = 1000, progress = FALSE)
plot(fit, n = 8)
plot(fit, type = "ma", main = "MA plot", sub = "")
}
\keyword{hplot}
