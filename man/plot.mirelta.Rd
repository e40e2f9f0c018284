\name{plot.mirelta}
\alias{plot.mirelta}
\title{Plot the Genes of a Mirelta Fit}
\description{
  A volcano-like picture of a fit: each gene's posterior probability of a
  shift against its observed group difference, the top genes labelled with
  their names.
}
\usage{
\method{plot}{mirelta}(x, n = 10, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{mirelta}}.}
  \item{n}{the number of top genes (in the order of \code{\link{topGenes}})
    to mark and label: a whole number from 0.}
  \item{\dots}{graphical arguments passed to \code{\link[graphics]{plot}},
    which replace the defaults (such as \code{main}, \code{xlab},
    \code{ylim}, \code{col}, \code{cex}).}
}
\details{
  The x axis is \code{rowMeans(y) - rowMeans(x)}, the comparison group's
  mean minus the reference group's, its label naming both groups; the y
  axis runs from 0 to 1. A dashed line marks probability 0.5 and a dotted
  one no difference. The labelled genes are drawn in red; their labels are
  placed so that they do not overlap, with a leader line when a label had
  to move away from its point. Genes without a probability are not drawn.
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
}
\keyword{hplot}
